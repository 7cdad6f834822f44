// quenlar-homolog: a local substitute for the homologation environment of the
// Farmácia Popular authorisation service.
#include <libxml/parser.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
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
#include "common/visible_text.h"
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
    "  --strict                 refuse every request that is not exactly in the documented\n"
    "                           form (else each deviation is accepted and logged as a note)\n"
    "  --scenarios FILE         rules (JSON) that choose refusals, faults, delays and broken\n"
    "                           connections; reloaded on SIGHUP or POST /__quenlar/scenarios\n"
    "  --seed N                 seed of the rules' random draws (default: a new one each run,\n"
    "                           shown by GET /__quenlar/health)\n"
    "  --data FILE              keep the authorisations and the journal in this SQLite file\n"
    "                           (default: in memory, lost at the end)\n"
    "  --journal-limit N        calls the journal keeps, the oldest dropped first (default 10000)\n"
    "  --admin-token TOKEN      also answer the admin API (/__quenlar/) from other computers,\n"
    "                           to a bearer of TOKEN; the environment variable\n"
    "                           QUENLAR_ADMIN_TOKEN keeps it off the command line\n"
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
  bool strict = false;
  std::string scenarios;
  std::string seed_text;
  std::string data;
  std::string journal_limit_text;
  std::size_t journal_limit = 10'000;
  std::optional<std::string> admin_token;
  quenlar::sim::Credentials credentials;
};

// A whole number from min to max, or none.
std::optional<std::uint64_t> whole_number(const std::string& text, std::uint64_t min,
                                          std::uint64_t max) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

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
  app.add_flag("--strict", options.strict)->disable_flag_override();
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
  for (auto [name, target] : {std::pair{"--scenarios", &options.scenarios},
                              std::pair{"--data", &options.data}}) {
    quenlar::add_check(text(name, *target), [name = std::string(name)](const std::string& v) {
      return v.empty() ? name + " needs a path" : std::string();
    });
  }
  quenlar::add_check(text("--seed", options.seed_text), [](const std::string& v) {
    return whole_number(v, 0, UINT64_MAX) ? std::string()
                                          : std::string("--seed needs a whole number");
  });
  quenlar::add_check(text("--journal-limit", options.journal_limit_text), [](const std::string& v) {
    return whole_number(v, 1, 1'000'000)
               ? std::string()
               : std::string("--journal-limit needs a number from 1 to 1000000");
  });
  std::string token;
  CLI::Option* token_option = text("--admin-token", token);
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
  if (token_option->count() > 0) {
    options.admin_token = token;
  } else if (const char* from_environment = std::getenv("QUENLAR_ADMIN_TOKEN")) {
    options.admin_token = from_environment;
  }
  if (options.admin_token && options.admin_token->size() < 16) {
    return usage_error("the admin token needs at least 16 characters");
  }
  if (!options.journal_limit_text.empty()) {
    options.journal_limit = *whole_number(options.journal_limit_text, 1, 1'000'000);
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
  namespace sim = quenlar::sim;
  xmlInitParser();
  // The scenarios and the data file are checked before anything is served.
  std::uint64_t seed = std::random_device()();
  if (!options.seed_text.empty()) seed = *whole_number(options.seed_text, 0, UINT64_MAX);
  sim::ScenarioSet scenarios(seed);
  std::unique_ptr<sim::KitStore> store;
  try {
    if (!options.scenarios.empty()) scenarios.replace(sim::load_scenarios(options.scenarios));
    store = std::make_unique<sim::KitStore>(sim::StoreOptions{options.data, options.journal_limit});
  } catch (const std::exception& e) {
    std::cerr << "quenlar-homolog: " << quenlar::visible_text(e.what()) << "\n";
    return 1;
  }
  sim::HomologService service(options.credentials, quenlar::settings::kServiceNamespace,
                              options.strict ? sim::Reading::Strict : sim::Reading::Lenient,
                              store.get(), &scenarios);
  sim::AdminSettings admin_settings;
  if (options.admin_token) admin_settings.token = sim::AdminToken(*options.admin_token);
  admin_settings.scenario_file = options.scenarios;
  admin_settings.data_file = options.data;
  admin_settings.version = quenlar::settings::kVersion;
  sim::AdminApi admin(*store, scenarios, std::move(admin_settings));
  sim::ServerOptions server_options{
      options.cert,
      options.key,
      [](const std::string& line) { std::fprintf(stderr, "quenlar-homolog: %s\n", line.c_str()); },
      {},
      &admin};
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

  // SIGINT and SIGTERM stop the server, SIGHUP reloads the scenarios; a
  // thread of their own waits for them.
  boost::asio::io_context signal_io;
  boost::asio::signal_set signals(signal_io, SIGINT, SIGTERM);
#ifdef SIGHUP  // a POSIX signal, absent on Windows
  signals.add(SIGHUP);
#endif
  std::atomic<bool> signalled{false};
  std::function<void(const boost::system::error_code&, int)> on_signal =
      [&](const boost::system::error_code& ec, int number) {
        if (ec) return;
        if (number == SIGINT || number == SIGTERM) {
          signalled = true;
          server->stop();
          return;
        }
        if (const auto problem = admin.reload()) {
          std::cerr << "quenlar-homolog: scenarios kept as they were: "
                    << quenlar::visible_text(*problem) << "\n";
        } else {
          std::cerr << "quenlar-homolog: scenarios reloaded from "
                    << quenlar::visible_text(options.scenarios) << "\n";
        }
        signals.async_wait(on_signal);
      };
  signals.async_wait(on_signal);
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
