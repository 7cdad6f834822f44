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

struct Options {
  quenlar::sim::HostPort listen{quenlar::sim::kDefaultHost, std::nullopt};
  std::string listen_text;
  std::string port_text;
  std::string cert;
  std::string key;
  std::string make_certs;
  bool strict = false;
  quenlar::sim::Credentials credentials;
  // The passwords when given; the credentials' defaults stay otherwise.
  std::optional<std::string> senha_farmacia;
  std::optional<std::string> senha_vendedor;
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

struct Requests {
  bool help = false;
  bool version = false;
};

// Every option of quenlar-homolog, in the order the usage text shows them.
void declare(quenlar::CommandLine& line, Options& options, Requests& requests) {
  const auto path = [](const std::string& name) -> quenlar::ValueCheck {
    return [name](const std::string& v) { return v.empty() ? name + " needs a path" : std::string(); };
  };
  const auto digits = [](const std::string& name) -> quenlar::ValueCheck {
    return [name](const std::string& v) {
      return quenlar::ascii_digits(v).empty() ? name + " needs digits" : std::string();
    };
  };
  line.text("--listen", "HOST[:PORT]",
            "address to serve at: a host name, an IPv4 address or an IPv6\naddress ([::1]:8080, or "
            "::1 without a port); default\n127.0.0.1 on a free port",
            options.listen_text, [](const std::string& v) {
              return quenlar::sim::parse_host_port(v, true)
                         ? std::string()
                         : "--listen needs HOST[:PORT] (a host name, an IPv4 address or an IPv6 "
                           "address in brackets), not '" +
                               v + "'";
            });
  line.text("--port", "N", "port on 127.0.0.1, or on the host of --listen (default 0: a\nfree port)",
            options.port_text,
            [](const std::string& v) {
              return port_number(v) ? std::string()
                                    : std::string("--port needs a number from 0 to 65535");
            });
  line.text("--cert", "FILE", "serve HTTPS with this certificate and --key (else HTTP)",
            options.cert, path("--cert"));
  line.text("--key", "FILE", "the private key of --cert", options.key, path("--key"));
  line.text("--make-certs", "DIR",
            "write DIR/ca.pem, DIR/server.pem, DIR/server.key (a CA and a\nserver certificate "
            "for 127.0.0.1 and localhost, signed by it)\nand exit",
            options.make_certs, path("--make-certs"));
  line.text("--cnpj", "DIGITS", "accepted pharmacy CNPJ (default 11222333000181)",
            options.credentials.cnpj, digits("--cnpj"));
  line.text("--login-farmacia", "TEXT", "accepted pharmacy login (default farmacia.demo)",
            options.credentials.login_farmacia);
  line.secret("--senha-farmacia", "TEXT", "accepted pharmacy password (default demo-farmacia)",
              options.senha_farmacia);
  line.text("--cpf-vendedor", "DIGITS",
            "accepted seller CPF, also the seller's login (default 12345678909)",
            options.credentials.cpf_vendedor, digits("--cpf-vendedor"));
  line.secret("--senha-vendedor", "TEXT", "accepted seller password (default demo-vendedor)",
              options.senha_vendedor);
  line.flag("--strict",
            "refuse every request that is not exactly in the documented\nform (else each deviation "
            "is accepted and logged as a note)",
            options.strict);
  line.flag("-h,--help", "print this text", requests.help);
  line.flag("--version", "print the version", requests.version);
  line.note("Prints \"quenlar-homolog: listening on URL\" once serving, and serves until SIGINT or");
  line.note("SIGTERM. Options on the command line are visible to other local users: use the demo");
  line.note("credentials, never real ones.");
}

std::string usage_text() {
  Options options;
  Requests requests;
  quenlar::CommandLine line("quenlar-homolog");
  declare(line, options, requests);
  return line.usage();
}

int usage_error(const std::string& message) {
  std::cerr << "quenlar-homolog: " << message << "\n" << usage_text();
  return 2;
}

// Parses argv into options; returns an exit status when the program should end.
std::optional<int> parse(int argc, char** argv, Options& options) {
  Requests requests;
  quenlar::CommandLine line("quenlar-homolog");
  declare(line, options, requests);
  if (const auto problem = line.parse(std::vector<std::string>(argv + 1, argv + argc))) {
    return usage_error(*problem);
  }
  if (requests.help) {
    std::cout << usage_text();
    return 0;
  }
  if (requests.version) {
    std::cout << "quenlar-homolog " << quenlar::settings::kVersion << "\n";
    return 0;
  }
  if (options.senha_farmacia) options.credentials.senha_farmacia = *options.senha_farmacia;
  if (options.senha_vendedor) options.credentials.senha_vendedor = *options.senha_vendedor;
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
  quenlar::sim::HomologService service(
      options.credentials, quenlar::settings::kServiceNamespace,
      options.strict ? quenlar::sim::Reading::Strict : quenlar::sim::Reading::Lenient);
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
