// quenlar-homolog: a local substitute for the homologation environment of the
// Farmácia Popular authorisation service.
#include <libxml/parser.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "common/ascii.h"
#include "common/command_line.h"
#include "sim/certs.h"
#include "sim/homolog_server.h"
#include "sim/homolog_service.h"
#include "sim/host_port.h"

namespace {

constexpr const char* kUsage =
    "usage: quenlar-homolog [options]\n"
    "  --listen HOST[:PORT]     address to serve at: a host name, an IPv4 address or an IPv6\n"
    "                           address ([::1]:8080, or ::1 without a port); default\n"
    "                           127.0.0.1 on a free port\n"
    "  --port N                 port on 127.0.0.1, or on the host of --listen (default 0: a\n"
    "                           free port)\n"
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
  quenlar::sim::HostPort listen{quenlar::sim::kDefaultHost, std::nullopt};
  std::string listen_text;
  std::string port_text;
  std::string cert;
  std::string key;
  std::string make_certs;
  quenlar::sim::Credentials credentials;
};

// A port from 0 to 65535, or none.
std::optional<int> port_number(const std::string& text) {
  int port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

int usage_error(const std::string& message) {
  std::cerr << "quenlar-homolog: " << message << "\n" << kUsage;
  return 2;
}

// Parses argv into options; returns an exit status when the program should end.
std::optional<int> parse(int argc, char** argv, Options& options) {
  CLI::App app("quenlar-homolog");
  quenlar::prepare_command_line(app);
  bool help = false;
  bool version = false;
  app.add_flag("--help", help)->disable_flag_override();
  app.add_flag("--version", version)->disable_flag_override();
  const auto text = [&app](const char* name, std::string& target) {
    return app.add_option(name, target)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  };
  for (auto [name, target] : {std::pair{"--cert", &options.cert}, std::pair{"--key", &options.key},
                              std::pair{"--make-certs", &options.make_certs}}) {
    quenlar::add_check(text(name, *target), [name = std::string(name)](const std::string& v) {
      return v.empty() ? name + " needs a path" : std::string();
    });
  }
  for (auto [name, target] : {std::pair{"--cnpj", &options.credentials.cnpj},
                              std::pair{"--cpf-vendedor", &options.credentials.cpf_vendedor}}) {
    CLI::Option* option = text(name, *target);
    quenlar::add_check(option, [name = std::string(name)](const std::string& v) {
      return quenlar::ascii_digits(v).empty() ? name + " needs digits" : std::string();
    });
  }
  text("--login-farmacia", options.credentials.login_farmacia);
  text("--senha-farmacia", options.credentials.senha_farmacia);
  text("--senha-vendedor", options.credentials.senha_vendedor);
  quenlar::add_check(text("--port", options.port_text), [](const std::string& v) {
    return port_number(v) ? std::string() : std::string("--port needs a number from 0 to 65535");
  });
  quenlar::add_check(text("--listen", options.listen_text), [](const std::string& v) {
    return quenlar::sim::parse_host_port(v, true)
               ? std::string()
               : "--listen needs HOST[:PORT] (a host name, an IPv4 address or an IPv6 address "
                 "in brackets), not '" +
                     v + "'";
  });

  std::vector<std::string> args(argv + 1, argv + argc);
  if (const auto problem = quenlar::parse_command_line(app, args)) return usage_error(*problem);
  if (help) {
    std::cout << kUsage;
    return 0;
  }
  if (version) {
    std::cout << "quenlar-homolog " << quenlar::settings::kVersion << "\n";
    return 0;
  }
  options.credentials.cnpj = quenlar::ascii_digits(options.credentials.cnpj);
  options.credentials.cpf_vendedor = quenlar::ascii_digits(options.credentials.cpf_vendedor);
  if (!options.listen_text.empty()) {
    options.listen = *quenlar::sim::parse_host_port(options.listen_text, true);
  }
  if (!options.port_text.empty()) {
    if (options.listen.port) return usage_error("--port and a port in --listen go together");
    options.listen.port = *port_number(options.port_text);
  }
  if (options.cert.empty() != options.key.empty()) {
    return usage_error("--cert and --key go together");
  }
  return std::nullopt;
}

int serve(const Options& options) {
  xmlInitParser();
  quenlar::sim::HomologService service(options.credentials, quenlar::settings::kServiceNamespace);
  quenlar::sim::ServerOptions server_options{
      options.cert,
      options.key,
      [](const std::string& line) { std::fprintf(stderr, "quenlar-homolog: %s\n", line.c_str()); },
      {}};
  std::unique_ptr<quenlar::sim::HomologServer> server;
  try {
    server = std::make_unique<quenlar::sim::HomologServer>(service, server_options);
    server->bind(options.listen.host, options.listen.port.value_or(0));
  } catch (const std::exception& e) {
    std::cerr << "quenlar-homolog: " << e.what() << "\n";
    return 1;
  }
  if (options.cert.empty() && !server->on_loopback()) {
    std::cerr << "quenlar-homolog: warning: plain HTTP on " << options.listen.host
              << ", which is not a loopback address: requests, passwords included, cross the "
                 "network unencrypted; serve HTTPS with --cert and --key\n";
  }

  // SIGINT and SIGTERM stop the server; a thread of their own waits for them.
  boost::asio::io_context signal_io;
  boost::asio::signal_set signals(signal_io, SIGINT, SIGTERM);
  std::atomic<bool> signalled{false};
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (ec) return;
    signalled = true;
    server->stop();
  });
  std::thread waiter([&] { signal_io.run(); });

  std::cout << "quenlar-homolog: listening on " << server->url() << std::endl;
  const bool served = server->run();
  signal_io.stop();
  waiter.join();
  xmlCleanupParser();
  if (signalled) return 0;
  std::cerr << "quenlar-homolog: serving failed" << (served ? "" : ": an internal error") << "\n";
  return 1;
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
