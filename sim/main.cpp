// quenlar-homolog: a local substitute for the homologation environment of the
// Farmácia Popular authorisation service.
#include <libxml/parser.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "common/ascii.h"
#include "common/command_line.h"
#include "common/visible_text.h"
#include "platform/process_start.h"
#include "sim/admin_api.h"
#include "sim/certs.h"
#include "sim/homolog_server.h"
#include "sim/homolog_service.h"
#include "sim/host_port.h"
#include "sim/kit_store.h"
#include "sim/scenarios.h"
#include "store/private_file.h"

namespace {

// Filled by parse() through the references that declare() hands to the command line, then read by
// main() and serve(). The _text members keep the raw value, which is converted only after all
// options are in. The checks refuse an empty path, port or seed, so an empty string there can only
// mean that the option was not given.
struct Options {
  // The port stays unset, rather than 0, until one is given, so parse() can tell whether --listen
  // already named a port. serve() turns an unset port into 0.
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
  std::optional<int> journal_limit;
  // Unset means no token, while a token that is set but empty is a usage error, so a blank
  // variable cannot pass for a missing one.
  std::optional<std::string> admin_token;
  // Only chooses the name that parse() puts in its messages about the token.
  bool token_from_environment = false;
  std::string log;
  quenlar::sim::Credentials credentials;
  // The passwords when given; the credentials' defaults stay otherwise.
  std::optional<std::string> senha_farmacia;
  std::optional<std::string> senha_vendedor;
};

// A whole number from min to max, or none.
std::optional<std::uint64_t> whole_number(const std::string& text, std::uint64_t min,
                                          std::uint64_t max) {
  // from_chars skips no blanks and takes no sign for an unsigned type, so " 5", "+5" and "-5" all
  // fail, as does empty text. "12x" stops at the x, which the comparison of end with the end of
  // the text catches. A number too large for 64 bits comes back as an error in ec.
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

// A port from 0 to 65535, or none.
std::optional<int> port_number(const std::string& text) {
  // The type is signed, so "-1" parses and the range check refuses it, as it does 70000. A value
  // beyond int is already refused through ec.
  int port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

// Kept apart from Options because parse() answers both requests itself, and nothing after it needs
// them.
struct Requests {
  bool help = false;
  bool version = false;
};

// Every option of quenlar-homolog, in the order the usage text shows them.
void declare(quenlar::CommandLine& line, Options& options, Requests& requests) {
  // Both helpers build a check that returns the text of the problem, or an empty string when the
  // value is fine. The name is captured by value because the check is called after the helper has
  // returned.
  const auto path = [](const std::string& name) -> quenlar::ValueCheck {
    return [name](const std::string& v) { return v.empty() ? name + " needs a path" : std::string(); };
  };
  // Asks only that some digits are present, so "123.456.789-09" passes with its punctuation, which
  // parse() takes out afterwards.
  const auto digits = [](const std::string& name) -> quenlar::ValueCheck {
    return [name](const std::string& v) {
      return quenlar::ascii_digits(v).empty() ? name + " needs digits" : std::string();
    };
  };
  // The check parses the value only to validate it. parse() calls parse_host_port again with the
  // same arguments and dereferences the result untested, so the two calls must stay alike.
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
  // As with --listen, parse() relies on this check when it dereferences port_number().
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
            "for localhost, 127.0.0.1, ::1 and the host of\n--listen, signed by it) and exit",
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
  line.text("--scenarios", "FILE",
            "rules (JSON) that choose refusals, faults, delays and broken\nconnections; reloaded "
            "on SIGHUP or POST /__quenlar/scenarios",
            options.scenarios, path("--scenarios"));
  // The bounds here must match those in serve(), which dereferences whole_number() without a test.
  line.text("--seed", "N",
            "seed of the rules' random draws (default: a new one each run,\nshown by GET "
            "/__quenlar/health)",
            options.seed_text, [](const std::string& v) {
              return whole_number(v, 0, UINT64_MAX) ? std::string()
                                                    : std::string("--seed needs a whole number");
            });
  line.text("--data", "FILE",
            "keep the authorisations and the journal in this SQLite file\n(default: in memory, "
            "lost at the end)",
            options.data, path("--data"));
  line.number("--journal-limit", "N",
              "calls the journal keeps, the oldest dropped first (default 10000)",
              options.journal_limit, 1, 1'000'000);
  line.secret("--admin-token", "TOKEN",
              "also answer the admin API (/__quenlar/) from other computers,\nto a bearer of "
              "TOKEN; the environment variable\nQUENLAR_ADMIN_TOKEN keeps it off the command line",
              options.admin_token);
  line.text("--log", "FILE",
            "write one line per request (time, client, method, path,\nstatus, size, duration, "
            "operation, code), refusals\nincluded, to FILE, emptied first and readable by the "
            "user\nalone",
            options.log, path("--log"));
  line.flag("-h,--help", "print this text", requests.help);
  line.flag("--version", "print the version", requests.version);
  line.note("Prints \"quenlar-homolog: listening on URL\" once serving, and serves until SIGINT or");
  line.note("SIGTERM. Options on the command line are visible to other local users: use the demo");
  line.note("credentials, never real ones. The kit's page, at /__quenlar/ on the same address, shows");
  line.note("every call as it comes, each dispensation's phases and the scenarios in force.");
  line.note("Scenario patterns are RE2 syntax (no backreferences, no lookaround), searched in the");
  line.note(
      "field. Without --admin-token the admin API answers clients whose connection comes from");
  line.note("a loopback address: a reverse proxy or tunnel on this computer passes that test, so");
  line.note("give --admin-token when one forwards to the kit.");
  line.note("Exit status: 0 after SIGINT or SIGTERM (or --help, --version, --make-certs); 1 when");
  line.note("the scenarios, the data file, the log file, the certificate or the address cannot be");
  line.note("used, or serving fails; 2 on bad usage.");
}

// Declares the options on throwaway objects, so the text comes from the same declarations that the
// parser uses and does not depend on values already read.
std::string usage_text() {
  Options options;
  Requests requests;
  quenlar::CommandLine line("quenlar-homolog");
  declare(line, options, requests);
  return line.usage();
}

// Returns the exit status for bad usage, so that parse() can report a problem and end in one
// statement.
int usage_error(const std::string& message) {
  std::cerr << "quenlar-homolog: " << message << "\n" << usage_text();
  return 2;
}

// Parses argv into options; returns an exit status when the program should end.
std::optional<int> parse(int argc, char** argv, Options& options) {
  Requests requests;
  quenlar::CommandLine line("quenlar-homolog");
  declare(line, options, requests);
  // A problem is reported before --help and --version are looked at. The values reach options and
  // requests during this call, so nothing below may move above it.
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
  // The command line wins: the environment is read only when --admin-token is absent. A variable
  // set to nothing still counts as given and is refused below.
  if (!options.admin_token) {
    if (const char* from_environment = std::getenv("QUENLAR_ADMIN_TOKEN")) {
      options.admin_token = from_environment;
      options.token_from_environment = true;
    }
  }
  if (options.admin_token) {
    const std::string source = options.token_from_environment ? std::string("QUENLAR_ADMIN_TOKEN")
                                                              : std::string("--admin-token");
    // Tested first because all_of is true for an empty range, and the user would otherwise be told
    // only about the length.
    if (options.admin_token->empty()) {
      return usage_error(source +
                         " is set but empty: unset it, or give a token of 16 "
                         "characters or more");
    }
    // Sent as "Authorization: Bearer TOKEN", which trims blanks and carries
    // visible ASCII only.
    const bool sendable = std::all_of(options.admin_token->begin(), options.admin_token->end(),
                                      [](char c) { return c > ' ' && c < 0x7F; });
    if (!sendable) {
      return usage_error("the admin token of " + source +
                         " must be visible ASCII characters without blanks (it is sent in an "
                         "Authorization field)");
    }
    if (options.admin_token->size() < 16) {
      return usage_error("the admin token of " + source + " needs at least 16 characters");
    }
  }
  if (options.senha_farmacia) options.credentials.senha_farmacia = *options.senha_farmacia;
  if (options.senha_vendedor) options.credentials.senha_vendedor = *options.senha_vendedor;
  // From here on the two numbers are bare digits: "123.456.789-09" becomes "12345678909".
  options.credentials.cnpj = quenlar::ascii_digits(options.credentials.cnpj);
  options.credentials.cpf_vendedor = quenlar::ascii_digits(options.credentials.cpf_vendedor);
  if (!options.listen_text.empty()) {
    // Replaces host and port together. A --listen without a port leaves the port unset for --port
    // to fill: "--listen ::1 --port 8080" gives host ::1 and port 8080.
    options.listen = *quenlar::sim::parse_host_port(options.listen_text, true);
  }
  if (!options.port_text.empty()) {
    if (options.listen.port) return usage_error("--port and a port in --listen go together");
    options.listen.port = *port_number(options.port_text);
  }
  // The two sides differ only when exactly one of the options is given, so both or neither pass.
  // serve() can therefore judge HTTP or HTTPS by the certificate alone.
  if (options.cert.empty() != options.key.empty()) {
    return usage_error("--cert and --key go together");
  }
  return std::nullopt;
}

// Runs the server until a signal or a failure and returns the exit status. The order of the locals
// matters: the service and the admin API point to the store and the scenarios, and the server uses
// both of them and the log. Being destroyed in reverse order, the server goes before what it uses.
int serve(const Options& options) {
  namespace sim = quenlar::sim;
  // libxml2 wants its global state set up in one thread before several use it, so this comes
  // before any thread starts.
  xmlInitParser();
  // The scenarios and the data file are checked before anything is served.
  std::uint64_t seed = std::random_device()();
  // Replaces the random seed drawn above, which makes the rules' draws repeatable from one run to
  // the next.
  if (!options.seed_text.empty()) seed = *whole_number(options.seed_text, 0, UINT64_MAX);
  sim::ScenarioSet scenarios(seed);
  std::unique_ptr<sim::KitStore> store;
  try {
    // The file is loaded before replace() is called, so a file that fails to load ends the program
    // through the catch below.
    if (!options.scenarios.empty()) scenarios.replace(sim::load_scenarios(options.scenarios));
    sim::StoreOptions store_options;
    store_options.path = options.data;
    if (options.journal_limit) store_options.journal_limit = *options.journal_limit;
    store = std::make_unique<sim::KitStore>(std::move(store_options));
  } catch (const std::exception& e) {
    std::cerr << "quenlar-homolog: " << quenlar::visible_text(e.what()) << "\n";
    return 1;
  }
  // Holds plain pointers to the store and the scenarios, the same objects that the admin API works
  // on, so both must outlive it.
  sim::HomologService service(options.credentials, quenlar::settings::kServiceNamespace,
                              options.strict ? sim::Reading::Strict : sim::Reading::Lenient,
                              store.get(), &scenarios);
  sim::AdminSettings admin_settings;
  if (options.admin_token) admin_settings.token = sim::AdminToken(*options.admin_token);
  admin_settings.scenario_file = options.scenarios;
  admin_settings.data_file = options.data;
  admin_settings.version = quenlar::settings::kVersion;
  admin_settings.host_names.push_back(options.listen.host);
  sim::AdminApi admin(*store, scenarios, std::move(admin_settings));
  std::unique_ptr<quenlar::PrivateFile> log_file;
  // Opened before the server binds, so an unusable log file ends the program before a port is
  // taken.
  if (!options.log.empty()) {
    try {
      log_file =
          std::make_unique<quenlar::PrivateFile>(options.log, quenlar::PrivateFile::Mode::InPlace);
    } catch (const std::system_error& e) {
      // The system's own text for this code speaks of too many levels of links, so the plain
      // reason is given instead.
      std::cerr << "quenlar-homolog: cannot write the log file "
                << quenlar::visible_text(options.log) << ": "
                << (e.code() == std::errc::too_many_symbolic_link_levels
                        ? std::string("it is a symbolic link")
                        : e.code().message())
                << "\n";
      return 1;
    }
  }
  // Keeps lines whole should access_log be called from several threads. It is declared before the
  // server, whose callback refers to it.
  std::mutex log_mutex;
  sim::ServerOptions server_options{options.cert,
                                    options.key,
                                    [](const std::string& line) {
                                      // One call writes the whole line, and since stdio locks the
                                      // stream for each call, lines from different threads do not
                                      // mix.
                                      std::fprintf(stderr, "quenlar-homolog: %s %s\n",
                                                   sim::rfc3339_now().c_str(), line.c_str());
                                    },
                                    {},
                                    &admin};
  // Without --log the callback stays unset. The lambda refers to log_file and log_mutex by
  // reference, which holds because both outlive the server.
  if (log_file) {
    server_options.access_log = [&log_file, &log_mutex](const std::string& line) {
      const std::lock_guard lock(log_mutex);
      // Unbuffered: each line is in the file as soon as it is written.
      log_file->write(line + "\n");
    };
  }
  std::unique_ptr<quenlar::sim::HomologServer> server;
  try {
    server = std::make_unique<quenlar::sim::HomologServer>(service, server_options);
    // Port 0 asks the system for a free port.
    server->bind(options.listen.host, options.listen.port.value_or(0));
  } catch (const std::exception& e) {
    std::cerr << "quenlar-homolog: " << e.what() << "\n";
    return 1;
  }
  // Asked only after bind(), when the address is settled.
  if (options.cert.empty() && !server->on_loopback()) {
    std::cerr << "quenlar-homolog: warning: plain HTTP on " << options.listen.host
              << ", which is not a loopback address: requests, passwords included, cross the "
                 "network unencrypted; serve HTTPS with --cert and --key\n";
  }

  // SIGINT and SIGTERM stop the server, SIGHUP reloads the scenarios; a
  // thread of their own waits for them.
  boost::asio::io_context signal_io;
  // From here on these signals no longer end the process by themselves; they are held until a wait
  // picks them up.
  boost::asio::signal_set signals(signal_io, SIGINT, SIGTERM);
#ifdef SIGHUP  // a POSIX signal, absent on Windows
  // Without this a SIGHUP would take its default action and end the process.
  signals.add(SIGHUP);
#endif
  std::atomic<bool> signalled{false};
  // A named std::function, because the handler must pass itself to async_wait again and a lambda
  // has no name for itself. It captures by reference, so the waiter thread must be joined before
  // serve() returns.
  std::function<void(const boost::system::error_code&, int)> on_signal =
      [&](const boost::system::error_code& ec, int number) {
        // The wait was cancelled, so it is not started again.
        if (ec) return;
        if (number == SIGINT || number == SIGTERM) {
          // Set before stop(), so that the flag already holds when run() returns because of it.
          signalled = true;
          server->stop();
          // With no new wait started, signal_io has no work left and the waiter thread ends.
          return;
        }
        if (const auto problem = admin.reload()) {
          std::cerr << "quenlar-homolog: scenarios kept as they were: "
                    << quenlar::visible_text(*problem) << "\n";
        } else {
          std::cerr << "quenlar-homolog: scenarios reloaded from "
                    << quenlar::visible_text(options.scenarios) << "\n";
        }
        // Each async_wait delivers one signal, so without this only the first SIGHUP would be
        // answered.
        signals.async_wait(on_signal);
      };
  // Must come before the thread starts: run() returns at once when the context has no work.
  signals.async_wait(on_signal);
  // Started after the last early return, since destroying a thread that was not joined terminates
  // the program.
  std::thread waiter([&] { signal_io.run(); });

  // std::endl flushes, so a script reading through a pipe sees the line before run() blocks.
  std::cout << "quenlar-homolog: listening on " << server->url() << std::endl;
  const bool served = server->run();
  // Needed when run() ends without a signal: the waiter would still be waiting for one, and join()
  // would hang.
  signal_io.stop();
  waiter.join();
  // Done once serving is over. A failed write is reported but leaves the exit status as it is.
  if (log_file && !log_file->commit()) {
    std::cerr << "quenlar-homolog: the log file " << quenlar::visible_text(options.log)
              << " is incomplete (a write failed)\n";
  }
  // Frees libxml2's global state, so no XML may be parsed after it.
  xmlCleanupParser();
  // A stop by signal counts as success whatever run() returned. Without a signal the end is a
  // failure even if run() returned true; only the message differs.
  if (signalled) return 0;
  std::cerr << "quenlar-homolog: serving failed" << (served ? "" : ": an internal error") << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // On Windows: system DLLs from System32 only, no OpenSSL configuration file.
  quenlar::platform::secure_process_start();
  Options options;
  if (const auto status = parse(argc, argv, options)) return *status;
  // --make-certs takes precedence over serving: the other options have been checked by now, but
  // only --listen matters here.
  if (!options.make_certs.empty()) {
    try {
      std::vector<std::string> names;
      // Adds the host only when the user named one; the default host is not passed on.
      if (!options.listen_text.empty()) names.push_back(options.listen.host);
      quenlar::sim::make_certs(options.make_certs, names);
    } catch (const std::exception& e) {
      std::cerr << "quenlar-homolog: " << e.what() << "\n";
      return 1;
    }
    return 0;
  }
  return serve(options);
}
