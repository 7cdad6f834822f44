#include "sim/homolog_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <stdexcept>

#include "common/visible_text.h"
#include "sim/kit_page.h"
#include "sim/service_description.h"

namespace quenlar::sim {

namespace {

constexpr std::size_t kMaxRequestBytes = 1 << 20;
constexpr const char* kHost = "127.0.0.1";

}  // namespace

struct HomologServer::Impl {
  HomologService& service;
  ServerOptions options;
  std::unique_ptr<httplib::Server> server;
  bool tls = false;
  int port = 0;

  void serve(const httplib::Request& req, httplib::Response& res) {
    std::optional<std::string_view> action;
    if (req.has_header("SOAPAction")) action = req.get_header_value("SOAPAction");
    HttpReply reply = service.answer(req.get_header_value("Content-Type"), action, req.body);
    if (reply.status != 200 && options.log) {
      // The operation and the verdict may quote what the client sent.
      options.log(visible_text(
          "fault (" + (reply.operation.empty() ? std::string("request") : reply.operation) +
          "): " + reply.verdict));
    }
    res.status = reply.status;
    res.set_content(std::move(reply.body), std::string(kReplyContentType).c_str());
  }
};

HomologServer::HomologServer(HomologService& service, ServerOptions options)
    : impl_(new Impl{service, std::move(options), nullptr}) {
  Impl& impl = *impl_;
  if (impl.options.cert_file.empty() != impl.options.key_file.empty()) {
    throw std::runtime_error("a certificate and a key are needed together");
  }
  if (!impl.options.cert_file.empty()) {
    auto tls = std::make_unique<httplib::SSLServer>(impl.options.cert_file.c_str(),
                                                    impl.options.key_file.c_str());
    if (!tls->is_valid()) {
      throw std::runtime_error("cannot load the certificate " + impl.options.cert_file +
                               " and key " + impl.options.key_file);
    }
    impl.server = std::move(tls);
    impl.tls = true;
  } else {
    impl.server = std::make_unique<httplib::Server>();
  }
  impl.server->set_payload_max_length(kMaxRequestBytes);
  // A reply goes out as soon as it is written: with Nagle's algorithm the
  // reply's first record waits for the client's delayed acknowledgement of the
  // TLS session tickets, some 40 ms per call on loopback.
  impl.server->set_tcp_nodelay(true);
  // The library's default also sets SO_REUSEPORT, with which a second server
  // would bind the same port and take part of the requests; a port in use must
  // fail instead.
  impl.server->set_socket_options([](socket_t sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  impl.server->Post(
      std::string(kServicePath),
      [&impl](const httplib::Request& req, httplib::Response& res) { impl.serve(req, res); });
  // The service description, naming the address this server serves at.
  impl.server->Get(std::string(kServicePath),
                   [this](const httplib::Request& req, httplib::Response& res) {
                     if (!req.has_param("wsdl")) {
                       res.status = 404;
                       return;
                     }
                     res.set_content(service_description(url(), impl_->service.service_namespace()),
                                     std::string(kReplyContentType).c_str());
                   });
  // The kit's page and its files.
  impl.server->Get("/__quenlar(/[^/]*)?", [](const httplib::Request& req, httplib::Response& res) {
    const auto page = page_answer(req.path);
    if (!page) {
      res.status = 404;
      return;
    }
    for (const auto& [name, value] : page_header_fields()) {
      res.set_header(std::string(name), std::string(value));
    }
    if (!page->location.empty()) res.set_header("Location", page->location);
    res.status = page->status;
    res.set_content(page->body.data(), page->body.size(), std::string(page->content_type).c_str());
  });
}

HomologServer::~HomologServer() = default;

int HomologServer::bind(int port) {
  if (port == 0) {
    impl_->port = impl_->server->bind_to_any_port(kHost);
    if (impl_->port <= 0) throw std::runtime_error("cannot bind a free port on 127.0.0.1");
  } else {
    if (!impl_->server->bind_to_port(kHost, port)) {
      throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(port));
    }
    impl_->port = port;
  }
  return impl_->port;
}

std::string HomologServer::url() const {
  return std::string(impl_->tls ? "https" : "http") + "://" + kHost + ":" +
         std::to_string(impl_->port) + std::string(kServicePath);
}

bool HomologServer::run() { return impl_->server->listen_after_bind(); }

void HomologServer::stop() { impl_->server->stop(); }

bool HomologServer::running() const { return impl_->server->is_running(); }

}  // namespace quenlar::sim
