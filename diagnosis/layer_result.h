// What one layer of the diagnosis found: a value that the terminal, the
// reports and the windows' dialog all read.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diagnosis/cause.h"

namespace quenlar::diagnosis {

// The layers, in the order they run.
enum class LayerId {
  Program,
  SavedFields,
  Station,
  Proxy,
  Dns,
  Tcp,
  Tls,
  Http,
  Clock,
  Service,
  Credentials,
};

enum class LayerStatus { Ok, Warning, Failure, Skipped };

// The names of a layer: the id reports carry and the label the user reads.
struct LayerName {
  LayerId layer;
  std::string_view id;     // "saved_fields"
  std::string_view label;  // "Quenlar.ini"
};

std::span<const LayerName> layer_names();
std::string_view layer_id(LayerId layer);
std::string_view layer_label(LayerId layer);

// "ok", "aviso", "falha", "não verificado": what the terminal and the dialog show.
std::string_view status_word(LayerStatus status);
// "ok", "warning", "failure", "skipped": what the reports carry.
std::string_view status_code(LayerStatus status);

// One certificate of the chain a server sent, its texts made visible and bounded.
struct CertificateFacts {
  std::string subject;
  std::string issuer;
  std::string not_before;  // RFC 3339, UTC
  std::string not_after;
};

// What a layer saw besides its line, for the reports.
struct Evidence {
  std::vector<std::string> addresses;
  std::optional<std::string> proxy;  // the proxy in use, its credentials masked; "" for none
  std::optional<std::string> tls_version;
  std::vector<CertificateFacts> certificates;
  std::optional<long> http_status;
  std::optional<long long> clock_skew_s;
};

struct LayerResult {
  LayerId layer = LayerId::Program;
  LayerStatus status = LayerStatus::Ok;
  Cause cause = Cause::None;
  std::string detail;  // what it found, in Portuguese, one line
  std::string hint;    // what to do; empty without a cause
  std::chrono::milliseconds duration{0};
  Evidence evidence;
};

// A result of status with cause and detail; the hint comes from the cause's row.
LayerResult finding(LayerStatus status, Cause cause, std::string detail);
LayerResult ok(std::string detail);

}  // namespace quenlar::diagnosis
