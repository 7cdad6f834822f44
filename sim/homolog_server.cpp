#include "sim/homolog_server.h"

#include "common/visible_text.h"
#include "sim/host_port.h"
#include "sim/kit_page.h"
#include "sim/service_description.h"

namespace quenlar::sim {

namespace {

std::optional<TlsFiles> tls_files(const ServerOptions& options) {
  if (options.cert_file.empty() != options.key_file.empty()) {
    throw std::runtime_error("a certificate and a key are needed together");
  }
  if (options.cert_file.empty()) return std::nullopt;
  return TlsFiles{options.cert_file, options.key_file};
}

HttpResponse not_found() { return {404, "text/plain; charset=utf-8", "Not Found\n"}; }

HttpResponse page_response(const PageAnswer& page) {
  HttpResponse response{page.status, std::string(page.content_type), std::string(page.body)};
  for (const auto& [name, value] : page_header_fields()) {
    response.fields.emplace_back(std::string(name), std::string(value));
  }
  if (!page.location.empty()) response.fields.emplace_back("Location", page.location);
  return response;
}

}  // namespace

HomologServer::HomologServer(HomologService& service, ServerOptions options)
    : service_(service),
      options_(std::move(options)),
      http_([this](const HttpRequest& request) { return answer(request); }, options_.limits,
            tls_files(options_)) {}

HomologServer::~HomologServer() = default;

int HomologServer::bind(const std::string& host, int port) {
  port_ = http_.bind(host, port);
  host_ = host;
  return port_;
}

std::string HomologServer::url() const {
  return std::string(http_.tls() ? "https" : "http") + "://" + url_host(host_) + ":" +
         std::to_string(port_) + std::string(kServicePath);
}

bool HomologServer::on_loopback() const { return http_.on_loopback(); }

bool HomologServer::run() { return http_.run(); }

void HomologServer::stop() { http_.stop(); }

bool HomologServer::running() const { return http_.running(); }

HttpResponse HomologServer::answer(const HttpRequest& request) {
  // The page's own files first: the admin API holds every other path under
  // /__quenlar/.
  if (request.method == "GET") {
    if (const auto page = page_answer(request.path())) return page_response(*page);
  }
  if (options_.admin && is_admin_path(request.path())) return answer_admin(request);
  if (request.path() != kServicePath) return not_found();
  if (request.method == "POST") return answer_call(request);
  if (request.method == "GET") return answer_description(request);
  return {405, "text/plain; charset=utf-8", "Method Not Allowed\n"};
}

HttpResponse HomologServer::answer_call(const HttpRequest& request) {
  HttpReply reply = service_.answer(request.field("Content-Type").value_or(""),
                                    request.field("SOAPAction"), request.body, request.peer);
  if (options_.log) {
    // The operation, the verdict and the notes may quote what the client sent.
    const std::string what = reply.operation.empty() ? std::string("request") : reply.operation;
    for (const std::string& note : reply.notes) {
      options_.log(visible_text("note (" + what + "): " + note));
    }
    if (reply.status != 200) options_.log(visible_text("fault (" + what + "): " + reply.verdict));
  }
  HttpResponse response{reply.status, std::move(reply.content_type), std::move(reply.body)};
  response.delay = reply.delay;
  std::visit(
      [&response](const auto& action) {
        using Action = std::decay_t<decltype(action)>;
        if constexpr (std::is_same_v<Action, CutAfterBytes>) {
          response.delivery = Delivery::Cut;
          response.cut_after = action.bytes;
        } else if constexpr (std::is_same_v<Action, CloseConnection>) {
          response.delivery = Delivery::Close;
        } else if constexpr (std::is_same_v<Action, ResetConnection>) {
          response.delivery = Delivery::Reset;
        } else if constexpr (std::is_same_v<Action, Dribble>) {
          response.delivery = Delivery::Dribble;
          response.chunks = action.chunks;
          response.dribble_time = action.duration;
        }
      },
      reply.connection);
  return response;
}

HttpResponse HomologServer::answer_admin(const HttpRequest& request) {
  const std::string_view target(request.target);
  const auto question = target.find('?');
  AdminRequest admin;
  admin.method = request.method;
  admin.path = std::string(request.path());
  if (question != std::string_view::npos) admin.query = std::string(target.substr(question + 1));
  admin.peer = request.peer;
  admin.body = request.body;
  const auto field = [&request](std::string_view name) -> std::optional<std::string> {
    if (const auto value = request.field(name)) return std::string(*value);
    return std::nullopt;
  };
  admin.authorization = field("Authorization");
  admin.tls = request.tls;
  admin.host = field("Host");
  admin.origin = field("Origin");
  admin.content_type = field("Content-Type");
  admin.marked = request.field(kAdminMarkField).has_value();
  AdminReply reply = options_.admin->answer(admin);
  HttpResponse response{reply.status, std::move(reply.content_type), std::move(reply.body)};
  response.fields = std::move(reply.fields);
  response.fields.emplace_back("Cache-Control", "no-store");
  response.fields.emplace_back("X-Content-Type-Options", "nosniff");
  return response;
}

// The description names the address the client used: its Host field, which
// the server has checked to be a host and port, or else the bound address.
HttpResponse HomologServer::answer_description(const HttpRequest& request) const {
  if (!request.has_query_parameter("wsdl")) return not_found();
  std::string address = url();
  if (const auto host = request.field("Host"); host && !host->empty()) {
    address = std::string(http_.tls() ? "https" : "http") + "://" + std::string(*host) +
              std::string(kServicePath);
  }
  return {200, std::string(kReplyContentType),
          service_description(address, service_.service_namespace())};
}

}  // namespace quenlar::sim
