// The substitute service's HTTP or HTTPS server on 127.0.0.1.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "sim/homolog_service.h"

namespace quenlar::sim {

struct ServerOptions {
  std::string cert_file;  // both empty: plain HTTP
  std::string key_file;
  // Receives one line per deviation that the lenient reading noted and one per
  // request that ends in a fault, with what the client sent escaped
  // (visible_text); may be empty.
  std::function<void(const std::string&)> log;
};

class HomologServer {
 public:
  // Raises std::runtime_error when the certificate or key cannot be loaded.
  HomologServer(HomologService& service, ServerOptions options);
  ~HomologServer();
  HomologServer(const HomologServer&) = delete;
  HomologServer& operator=(const HomologServer&) = delete;

  // Binds 127.0.0.1:port (0: a free port) and returns the port. Raises
  // std::runtime_error when the port cannot be bound.
  int bind(int port);
  // The service's address, once bound.
  std::string url() const;
  // Serves until stop(); returns false when serving failed.
  bool run();
  void stop();
  bool running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quenlar::sim
