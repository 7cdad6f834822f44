// quenlar-homolog: a local substitute for the homologation environment of the
// Farmácia Popular authorisation service.
#include <libxml/parser.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "sim/certs.h"
#include "sim/homolog_server.h"
#include "sim/homolog_service.h"

namespace {

constexpr const char* kUsage =
    "usage: quenlar-homolog [options]\n"
    "  --port N                 port on 127.0.0.1 (default 0: a free port)\n"
    "  --cert FILE --key FILE   serve HTTPS with this certificate and key (else HTTP)\n"
    "  --make-certs DIR         write DIR/ca.pem, DIR/server.pem, DIR/server.key (a CA and a\n"
    "                           server certificate for 127.0.0.1 and localhost, signed by it)\n"
    "                           and exit\n"
    "  --cnpj DIGITS            accepted pharmacy CNPJ (default 11222333000181)\n"
    "  --login-farmacia TEXT    accepted pharmacy login (default farmacia.demo)\n"
    "  --senha-farmacia TEXT    accepted pharmacy password (default demo-farmacia)\n"
    "  --cpf-vendedor DIGITS    accepted seller CPF, also the seller's login (default "
    "12345678909)\n"
    "  --senha-vendedor TEXT    accepted seller password (default demo-vendedor)\n"
    "  --help, --version\n"
    "Prints \"quenlar-homolog: listening on URL\" once serving, and serves until SIGINT or\n"
    "SIGTERM. Options on the command line are visible to other local users: use the demo\n"
    "credentials, never real ones.\n";

struct Options {
  int port = 0;
  std::string cert;
  std::string key;
  std::string make_certs;
  quenlar::sim::Credentials credentials;
};

std::string digits_of(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

int usage_error(const std::string& message) {
  std::cerr << "quenlar-homolog: " << message << "\n" << kUsage;
  return 2;
}

// Parses argv into options; returns an exit status when the program should end.
std::optional<int> parse(int argc, char** argv, Options& options) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inline_value;
    if (const auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      inline_value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "--help" && !inline_value) {
      std::cout << kUsage;
      return 0;
    }
    if (name == "--version" && !inline_value) {
      std::cout << "quenlar-homolog " << quenlar::settings::kVersion << "\n";
      return 0;
    }
    std::string* text = nullptr;
    bool digits = false;
    if (name == "--cert") text = &options.cert;
    if (name == "--key") text = &options.key;
    if (name == "--make-certs") text = &options.make_certs;
    if (name == "--cnpj") text = &options.credentials.cnpj, digits = true;
    if (name == "--login-farmacia") text = &options.credentials.login_farmacia;
    if (name == "--senha-farmacia") text = &options.credentials.senha_farmacia;
    if (name == "--cpf-vendedor") text = &options.credentials.cpf_vendedor, digits = true;
    if (name == "--senha-vendedor") text = &options.credentials.senha_vendedor;
    std::string port_text;
    if (name == "--port") text = &port_text;
    if (!text) return usage_error("unknown option " + name);
    if (!inline_value && i + 1 >= args.size()) return usage_error(name + " needs a value");
    *text = inline_value ? *inline_value : args[++i];
    const bool is_path = name == "--cert" || name == "--key" || name == "--make-certs";
    if (is_path && text->empty()) return usage_error(name + " needs a path");
    if (digits) {
      *text = digits_of(*text);
      if (text->empty()) return usage_error(name + " needs digits");
    }
    if (name == "--port") {
      const auto [end, ec] =
          std::from_chars(port_text.data(), port_text.data() + port_text.size(), options.port);
      if (ec != std::errc() || end != port_text.data() + port_text.size() || options.port < 0 ||
          options.port > 65535) {
        return usage_error("--port needs a number from 0 to 65535");
      }
    }
  }
  if (options.cert.empty() != options.key.empty()) {
    return usage_error("--cert and --key go together");
  }
  return std::nullopt;
}

int serve(const Options& options) {
  // SIGINT and SIGTERM are taken by a thread of their own, which stops the server.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  xmlInitParser();
  quenlar::sim::HomologService service(options.credentials, quenlar::settings::kServiceNamespace);
  quenlar::sim::ServerOptions server_options{
      options.cert, options.key,
      [](const std::string& line) { std::fprintf(stderr, "quenlar-homolog: %s\n", line.c_str()); }};
  std::unique_ptr<quenlar::sim::HomologServer> server;
  try {
    server = std::make_unique<quenlar::sim::HomologServer>(service, server_options);
    server->bind(options.port);
  } catch (const std::exception& e) {
    std::cerr << "quenlar-homolog: " << e.what() << "\n";
    return 1;
  }

  std::atomic<bool> done{false};
  std::atomic<bool> signalled{false};
  std::thread stopper([&] {
    int signal_number = 0;
    sigwait(&signals, &signal_number);
    signalled = true;
    // stop() has no effect before serving starts, so it is repeated until run() returns.
    while (!done) {
      server->stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  std::cout << "quenlar-homolog: listening on " << server->url() << std::endl;
  server->run();
  done = true;
  const bool stopped_by_signal = signalled;
  // Ends the waiting thread when serving ended by itself.
  if (!stopped_by_signal) pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  if (!stopped_by_signal) std::cerr << "quenlar-homolog: serving failed\n";
  xmlCleanupParser();
  return stopped_by_signal ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const auto status = parse(argc, argv, options)) return *status;
  if (!options.make_certs.empty()) {
    try {
      quenlar::sim::make_certs(options.make_certs);
    } catch (const std::exception& e) {
      std::cerr << "quenlar-homolog: " << e.what() << "\n";
      return 1;
    }
    return 0;
  }
  return serve(options);
}
