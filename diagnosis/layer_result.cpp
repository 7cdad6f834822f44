/*
 * Holds the fixed names of layers and statuses and builds the results that layers return. Layers
 * are named from one table indexed by LayerId, statuses by a switch, each with one word for the
 * user and one for reports.
 */
#include "diagnosis/layer_result.h"

#include <array>

namespace quenlar::diagnosis {

namespace {

// The rows must stay in the order of LayerId: layer_id and layer_label use the enum's value as the
// index and never compare the layer field. A layer inserted in only one of the two would shift the
// names after it.
constexpr std::array<LayerName, 11> kLayerNames{{
    {LayerId::Program, "program", "programa"},
    {LayerId::SavedFields, "saved_fields", "Quenlar.ini"},
    {LayerId::Station, "station", "ferramenta da estação"},
    {LayerId::Proxy, "proxy", "proxy"},
    {LayerId::Dns, "dns", "nome"},
    {LayerId::Tcp, "tcp", "conexão"},
    {LayerId::Tls, "tls", "TLS"},
    {LayerId::Http, "http", "descrição do serviço"},
    {LayerId::Clock, "clock", "relógio"},
    {LayerId::Service, "service", "serviço"},
    {LayerId::Credentials, "credentials", "credenciais"},
}};

}  // namespace

std::span<const LayerName> layer_names() { return kLayerNames; }

std::string_view layer_id(LayerId layer) { return kLayerNames[static_cast<std::size_t>(layer)].id; }

std::string_view layer_label(LayerId layer) {
  return kLayerNames[static_cast<std::size_t>(layer)].label;
}

std::string_view status_word(LayerStatus status) {
  switch (status) {
    case LayerStatus::Ok:
      return "ok";
    case LayerStatus::Warning:
      return "aviso";
    case LayerStatus::Failure:
      return "falha";
    case LayerStatus::Skipped:
      break;
  }
  return "não verificado";
}

std::string_view status_code(LayerStatus status) {
  switch (status) {
    case LayerStatus::Ok:
      return "ok";
    case LayerStatus::Warning:
      return "warning";
    case LayerStatus::Failure:
      return "failure";
    case LayerStatus::Skipped:
      break;
  }
  return "skipped";
}

// Only status, cause, detail and hint are set. The layer stays at Program, the duration at 0 and
// the evidence empty until the caller fills them in.
LayerResult finding(LayerStatus status, Cause cause, std::string detail) {
  LayerResult result;
  result.status = status;
  result.cause = cause;
  result.detail = std::move(detail);
  result.hint = std::string(cause_hint(cause));
  return result;
}

LayerResult ok(std::string detail) {
  return finding(LayerStatus::Ok, Cause::None, std::move(detail));
}

}  // namespace quenlar::diagnosis
