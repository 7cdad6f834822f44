// The pieces of quenlar-check that need no service: options, the terminal
// view and the trace file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/check_main.h"
#include "cli/check_options.h"
#include "cli/terminal_view.h"
#include "cli/trace_file.h"
#include "service/soap_errors.h"
#include "station/station_dna.h"
#include "store/saved_fields.h"
#include "tests/e2e/child_process.h"
#include "tests/http/test_servers.h"

namespace quenlar {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

CheckOptions parse_ok(const std::vector<std::string_view>& args) {
  const auto result = parse_check_options(args);
  const auto* options = std::get_if<CheckOptions>(&result);
  if (options == nullptr) {
    ADD_FAILURE() << "not parsed as options";
    return {};
  }
  return *options;
}

TEST(CheckOptionsTest, DefaultsAndEveryOption) {
  const auto defaults = parse_ok({});
  EXPECT_EQ(defaults.paciente, 1);
  EXPECT_EQ(defaults.medicamento, 1);
  EXPECT_EQ(defaults.intervalo, 6);
  EXPECT_FALSE(defaults.hora);
  EXPECT_FALSE(defaults.cnpj.has_value());
  EXPECT_FALSE(defaults.senha_farmacia.has_value());

  const auto all = parse_ok({"--endpoint",
                             "https://127.0.0.1:8443/x",
                             "--cacert=ca.pem",
                             "--cnpj",
                             "11.222.333/0001-81",
                             "--login-farmacia",
                             "f",
                             "--senha-farmacia",
                             "",
                             "--cpf-vendedor",
                             "123",
                             "--senha-vendedor",
                             "v=w",
                             "--paciente",
                             "5",
                             "--medicamento=4",
                             "--hora",
                             "--intervalo",
                             "0",
                             "--trace",
                             "t.txt",
                             "--max-time",
                             "30"});
  EXPECT_EQ(all.service.endpoint, "https://127.0.0.1:8443/x");
  EXPECT_EQ(all.service.ca_file, "ca.pem");
  EXPECT_EQ(all.cnpj, "11.222.333/0001-81");
  EXPECT_EQ(all.login_farmacia, "f");
  EXPECT_EQ(all.senha_farmacia, "");  // given, though empty
  EXPECT_EQ(all.cpf_vendedor, "123");
  EXPECT_EQ(all.senha_vendedor, "v=w");
  EXPECT_EQ(all.paciente, 5);
  EXPECT_EQ(all.medicamento, 4);
  EXPECT_TRUE(all.hora);
  EXPECT_EQ(all.intervalo, 0);
  EXPECT_EQ(all.trace, "t.txt");
  EXPECT_EQ(all.max_time, 30);
  EXPECT_FALSE(defaults.max_time.has_value());
}

TEST(CheckOptionsTest, HelpAndVersion) {
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(parse_check_options({"--paciente", "2", "--help"})));
  EXPECT_TRUE(std::holds_alternative<ShowVersion>(parse_check_options({"--version"})));
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(parse_check_options({"-h"})));
}

// An option given twice takes its last value, as in the window and the substitute service.
TEST(CheckOptionsTest, RepeatedOptionTakesItsLastValue) {
  const auto options = parse_ok({"--paciente", "1", "--senha-farmacia", "a", "--hora",
                                 "--paciente=2", "--senha-farmacia", "b", "--hora"});
  EXPECT_EQ(options.paciente, 2);
  EXPECT_EQ(options.senha_farmacia, "b");
  EXPECT_TRUE(options.hora);
}

TEST(CheckOptionsTest, BadCommandLines) {
  struct Case {
    std::vector<std::string_view> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--paciente", "0"}, "--paciente takes a whole number from 1 to 5, not '0'"},
      {{"--paciente", "6"}, "--paciente takes a whole number from 1 to 5, not '6'"},
      {{"--medicamento", "2x"}, "--medicamento takes a whole number from 1 to 5, not '2x'"},
      {{"--medicamento="}, "--medicamento takes a whole number from 1 to 5, not ''"},
      {{"--intervalo", "-1"}, "--intervalo takes a whole number from 0 to 3600, not '-1'"},
      {{"--intervalo", " 6"}, "--intervalo takes a whole number from 0 to 3600, not ' 6'"},
      {{"--cnpj"}, "--cnpj needs a value"},
      {{"--hora=1"}, "--hora takes no value"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--senha=x"}, "unknown option '--senha'"},
      {{"-x"}, "unknown option '-x'"},
      {{"extra"}, "unexpected argument 'extra'"},
      {{"--max-time", "0"}, "--max-time takes a whole number from 1 to 3600, not '0'"},
      {{"--max-time", "3601"}, "--max-time takes a whole number from 1 to 3600, not '3601'"},
      {{"--max-time", "5s"}, "--max-time takes a whole number from 1 to 3600, not '5s'"},
      // An empty address is no address, not the built-in one.
      {{"--endpoint", ""}, "--endpoint needs a value"},
      {{"--endpoint="}, "--endpoint needs a value"},
      {{"--wsdl", ""}, "--wsdl needs a value"},
      // A user name or password in an address is refused without being repeated.
      {{"--endpoint", "https://farmacia:s3cr3t@127.0.0.1:8443/x"},
       "--endpoint takes an address without a user name or password"},
      {{"--wsdl", "https://farmacia@127.0.0.1:8443/x?wsdl"},
       "--wsdl takes an address without a user name or password"},
      // A following option is never taken as a value, and no message repeats a password.
      {{"--senha-farmacia", "--senha-vendedor", "s3cret"}, "--senha-farmacia needs a value"},
      {{"--senha-farmacia", "--hora"}, "--senha-farmacia needs a value"},
      {{"--login-farmacia", "-h"}, "--login-farmacia needs a value"},
      {{"--trace"}, "--trace needs a value"},
      {{"--senha-vendedor", "s3cret", "part"}, "unexpected argument after the value of --senha-vendedor"},
      {{"--senha-farmacia=s3cret", "part"}, "unexpected argument after the value of --senha-farmacia"},
      // Two outputs in one file would corrupt each other.
      {{"--trace", "x.txt", "--report", "x.txt"}, "--trace and --report name the same file"},
      {{"--report", "./r.json", "--junit", "r.json"}, "--report and --junit name the same file"},
      {{"--trace", "a/../t", "--junit", "t"}, "--trace and --junit name the same file"},
  };
  for (const auto& c : cases) {
    const auto result = parse_check_options(c.args);
    const auto* error = std::get_if<UsageError>(&result);
    ASSERT_NE(error, nullptr) << c.message;
    EXPECT_EQ(error->message, c.message);
    EXPECT_EQ(error->message.find("s3cret"), std::string::npos);
  }
}

TEST(CheckOptionsTest, BadUsageExitsTwoWithUsageOnTheErrorStream) {
  const std::vector<std::vector<std::string_view>> cases = {
      {"--paciente", "9"},
      {"--endpoint", ""},
      {"--endpoint", "https://farmacia:s3cr3t@127.0.0.1:8443/x"},
      {"--max-time", "0"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(std::string(args[0]) + " " + std::string(args[1]));
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(run_check(args, out, err), 2);
    EXPECT_EQ(out.str(), "");
    EXPECT_THAT(err.str(), StartsWith("quenlar-check: " + std::string(args[0])));
    EXPECT_THAT(err.str(), HasSubstr("usage: quenlar-check [options]\n"));
    EXPECT_THAT(err.str(), Not(HasSubstr("s3cr3t")));
  }
}

// Plain HTTP away from the loopback gets a warning before anything else; the
// unwritable trace file ends these runs before anything is sent.
TEST(CheckOptionsTest, PlainHttpAwayFromTheLoopbackIsWarnedAbout) {
  struct Case {
    std::vector<std::string_view> args;
    bool warned;
  };
  const Case cases[] = {
      {{"--endpoint", "http://farmacia.example/svc"}, true},
      {{"--wsdl", "http://192.0.2.10:9443/svc?wsdl"}, true},
      {{"--endpoint", "https://farmacia.example/svc"}, false},
      {{"--endpoint", "http://127.0.0.1:8080/svc"}, false},
      {{"--endpoint", "http://localhost:8080/svc"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args[1]));
    std::vector<std::string_view> args = c.args;
    args.insert(args.end(), {"--trace", "/nonexistent-folder/trace.txt"});
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(run_check(args, out, err), 2);
    const std::string warning = "quenlar-check: warning: " + std::string(c.args[1]) +
                                " is plain HTTP: the passwords would travel in clear\n";
    if (c.warned) {
      EXPECT_THAT(err.str(), StartsWith(warning));
    } else {
      EXPECT_THAT(err.str(), Not(HasSubstr("warning")));
    }
  }
}

TEST(CheckOptionsTest, HelpWarnsAboutPasswordsOnTheCommandLine) {
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(run_check({"--help"}, out, err), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_THAT(out.str(), HasSubstr("exit status: 0 all four phases passed; 1 a phase was "
                                   "refused; 2 an error or bad usage\n"));
  EXPECT_THAT(out.str(), HasSubstr("visible to other users"));
  EXPECT_THAT(out.str(), HasSubstr("Saved file: " + saved_fields_path() + "\n"));
}

TEST(TerminalViewTest, CommandLineValuesWinOverSavedOnes) {
  CheckOptions options;
  options.cnpj = "11.222.333/0001-81";
  options.senha_farmacia = "";
  options.paciente = 3;
  options.medicamento = 5;
  std::ostringstream out;
  TerminalView view(options, out);

  // What the saved file fills in at creation.
  view.set_text(Control::EdtCNPJ, "99.999.999/9999-99");
  view.set_text(Control::EdtSenhaFarma, "saved-password");
  view.set_text(Control::EdtLoginFarma, "saved.login");

  EXPECT_EQ(view.text(Control::EdtCNPJ), "11.222.333/0001-81");
  EXPECT_EQ(view.text(Control::EdtSenhaFarma), "");
  EXPECT_EQ(view.text(Control::EdtLoginFarma), "saved.login");
  EXPECT_EQ(view.text(Control::EdtSenhaVendedor), "");
  EXPECT_EQ(out.str(), "");

  EXPECT_FALSE(view.checked(Control::RadioButton1));
  EXPECT_TRUE(view.checked(Control::RadioButton3));
  EXPECT_FALSE(view.checked(Control::RadioButton11));
  EXPECT_TRUE(view.checked(Control::RadioButton15));
  EXPECT_FALSE(view.checked(Control::CheckBox1));
  EXPECT_EQ(view.text(Control::RadioButton3), "888.888.882-92");
  EXPECT_EQ(view.text(Control::RadioButton15), "7899095200067 CAPOX 25 MG COMP. CT 02 BL X 15 ");
}

TEST(TerminalViewTest, PrintsEveryTextOnALineOfItsOwn) {
  std::ostringstream out;
  TerminalView view(CheckOptions{}, out);
  view.set_status("Enviando Solicitação");
  view.show_message("Senha inválida - ");
  view.show_error("Error sending data: (7) refused.");
  EXPECT_EQ(out.str(),
            "Enviando Solicitação\nSenha inválida - \nError sending data: (7) refused.\n");
}

// A reply that cannot be read is said as the error display says it: the
// parser's text, its line and the excerpt of the reply each on a line of its
// own, and only the parts from outside made visible.
TEST(TerminalViewTest, AnUnreadableReplyIsSaidOnThreeLines) {
  struct Case {
    const char* what;
    EDOMParseError::Parts parts;
    std::string printed;
  };
  const Case cases[] = {
      {"a reply that is no XML",
       {"Start tag expected, '<' not found", 1, "Service Temporarily Unavailable - please"},
       "Start tag expected, '<' not found\nLine: 1\nService Temporarily Unavailable - please.\n"},
      {"an empty excerpt gets no full stop", {"Document is empty", 1, ""},
       "Document is empty\nLine: 1\n\n"},
      {"outside parts cannot forge a line",
       {"Erro\nLine: 9", 2, "x\r\nTeste realizado com sucesso!!!\x1b[2J"},
       "Erro\\nLine: 9\nLine: 2\nx\\r\\nTeste realizado com sucesso!!!\\x1b[2J.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ostringstream out;
    TerminalView view(CheckOptions{}, out);
    view.show_error(EDOMParseError(c.parts));
    EXPECT_EQ(out.str(), c.printed);
  }
  // Any other error keeps its one line.
  std::ostringstream out;
  TerminalView view(CheckOptions{}, out);
  view.show_error(ESOAPHTTPException("Erro\r\nLine: 1"));
  EXPECT_EQ(out.str(), "Erro\\r\\nLine: 1.\n");
}

// Texts from the service reach the terminal: none of them may move the cursor,
// clear the screen or forge a line of its own.
TEST(TerminalViewTest, OutsideTextCannotSteerTheTerminal) {
  struct Case {
    const char* what;
    std::string text;
    std::string printed;
  };
  const Case cases[] = {
      {"a forged status line", "Senha inválida\nTeste realizado com sucesso!!!",
       "Senha inválida\\nTeste realizado com sucesso!!!"},
      {"a carriage return over the line", "Erro\rTeste realizado com sucesso!!!",
       "Erro\\rTeste realizado com sucesso!!!"},
      {"escape sequences: clear screen, cursor up", "\x1b[2J\x1b[1AOK", "\\x1b[2J\\x1b[1AOK"},
      {"C1 CSI, then DEL",
       "\xc2\x9b"
       "2J\x7f",
       "\\u009b2J\\x7f"},
      {"bytes that are no UTF-8", "Mensagem \xe9\xff", "Mensagem \\xe9\\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ostringstream out;
    TerminalView view(CheckOptions{}, out);
    view.show_message(c.text);
    view.show_error(c.text);
    view.set_status(c.text);
    EXPECT_EQ(out.str(), c.printed + "\n" + c.printed + "\n" + c.printed + "\n");
  }
}

// What a hostile service says reaches the terminal made visible, on one line,
// while the trace file keeps the bytes exactly as they came.
TEST(CheckOutputTest, ServiceTextsCannotSteerTheTerminal) {
  const std::string fault =
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<soapenv:Body><soapenv:Fault><faultcode>soapenv:Server</faultcode>"
      "<faultstring>Falha&#10;Teste realizado com sucesso!!!&#13;\xc2\x9b"
      "2J</faultstring></soapenv:Fault></soapenv:Body></soapenv:Envelope>";
  struct Case {
    const char* what;
    std::string reply;
    std::string shown;  // the error line; "{url}" the address
    std::size_t lines = 1;  // of the error
  };
  const Case cases[] = {
      {"a reason phrase with escape sequences",
       "HTTP/1.1 500 Erro\x1b[2J\x1b[1A\xc2\x9b\r\nContent-Length: 0\r\n\r\n",
       "Erro\\x1b[2J\\x1b[1A\\u009b (500) - '{url}'"},
      {"a reason phrase that is no UTF-8",
       "HTTP/1.1 500 Erro \xff\xfe\r\nContent-Length: 0\r\n\r\n",
       "Erro \\xff\\xfe (500) - '{url}'"},
      {"a fault string with line breaks and a C1 control",
       "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
           std::to_string(fault.size()) + "\r\n\r\n" + fault,
       "Falha\\nTeste realizado com sucesso!!!\\r\\u009b2J."},
      {"a reply that is no XML, quoted in the error",
       "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 10\r\n\r\n"
       "<a>\n\x1b[2J\r\x7f",
       "", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RawServer server([&c](test::RawConnection& connection) {
      if (!connection.read_request().empty()) connection.send(c.reply);
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/svc";
    testing::TempDir dir;
    const std::string trace = (dir.path() / "trace.txt").string();
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(run_check({"--endpoint", url, "--cnpj", "11.222.333/0001-81", "--login-farmacia", "f",
                         "--senha-farmacia", "senha-p", "--cpf-vendedor", "123.456.789-09",
                         "--senha-vendedor", "senha-v", "--intervalo", "0", "--trace", trace},
                        out, err),
              2);
    std::vector<std::string> lines;
    std::istringstream printed(out.str());
    for (std::string line; std::getline(printed, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1 + c.lines) << out.str();
    EXPECT_EQ(lines[0], "Enviando Solicitação");
    // A reply that cannot be read: the parser's text, its line, its excerpt.
    if (c.lines == 3) {
      EXPECT_THAT(lines[2], StartsWith("Line: "));
    }
    if (!c.shown.empty()) {
      std::string shown = c.shown;
      if (const auto at = shown.find("{url}"); at != std::string::npos) shown.replace(at, 5, url);
      EXPECT_EQ(lines[1], shown);
    }
    for (const char* raw : {"\x1b", "\r", "\x7f", "\xc2\x9b", "\xff"}) {
      EXPECT_EQ(out.str().find(raw), std::string::npos) << "raw bytes on the terminal";
    }
    const std::string kept = testing::read_file(trace);
    EXPECT_NE(kept.find(c.reply.substr(0, c.reply.find("\r\n"))), std::string::npos)
        << "the status line changed in the trace";
    EXPECT_NE(kept.find(c.reply.substr(c.reply.find("\r\n\r\n") + 4)), std::string::npos)
        << "the body changed in the trace";
  }
}

// A server that drips its reply, redirects elsewhere or sends without end ends
// the run with status 2 and the exchange's message in place of the message box.
TEST(CheckOutputTest, HostileServersEndTheRunWithAnError) {
  using namespace std::chrono_literals;
  const auto endless = [](test::RawConnection& c) {
    if (c.read_request().empty() || !c.send("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n")) {
      return;
    }
    const std::string piece(60000, 'x');
    while (c.send(piece)) {
    }
  };
  const auto dripping = [](test::RawConnection& c) {
    if (c.read_request().empty()) return;
    if (!c.send("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 100000\r\n\r\n")) {
      return;
    }
    while (c.drip("x", 50ms)) {
    }
  };
  const int elsewhere = test::closed_port();
  const auto redirecting = [elsewhere](test::RawConnection& c) {
    if (c.read_request().empty()) return;
    c.send("HTTP/1.1 307 Temporary Redirect\r\nLocation: http://127.0.0.1:" +
           std::to_string(elsewhere) + "/svc\r\nContent-Length: 0\r\n\r\n");
  };
  struct Case {
    const char* what;
    test::RawServer::Script script;
    std::vector<std::string> extra;
    std::string shown;  // "{url}" the address
  };
  const Case cases[] = {
      {"a reply dripped past --max-time",
       dripping,
       {"--max-time", "1"},
       "Error reading data: (28) Timeout was reached."},
      {"a redirect to another port",
       redirecting,
       {},
       "Redirection to another server refused (307) - '{url}'"},
      {"a body without end", endless, {}, "Maximum reply size (67108864 bytes) exceeded."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RawServer server(c.script);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/svc";
    std::vector<std::string> args = {
        "--endpoint",       url, "--cnpj",         "11.222.333/0001-81", "--login-farmacia", "f",
        "--senha-farmacia", "senha-p", "--cpf-vendedor", "123.456.789-09",     "--senha-vendedor", "senha-v",
        "--intervalo",      "0"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(run_check(std::vector<std::string_view>(args.begin(), args.end()), out, err), 2);
    std::string shown = c.shown;
    if (const auto at = shown.find("{url}"); at != std::string::npos) shown.replace(at, 5, url);
    EXPECT_EQ(out.str(), "Enviando Solicitação\n" + shown + "\n");
  }
}

TEST(CheckExitStatus, ComesFromTheOutcomeOfTheRun) {
  const std::pair<RunResult, int> cases[] = {
      {RunResult::Passed, 0},
      {RunResult::Refused, 1},
      {RunResult::Error, 2},
      {RunResult::Cancelled, 2},
  };
  for (const auto& [result, status] : cases) {
    RunOutcome outcome;
    outcome.result = result;
    EXPECT_EQ(exit_status(outcome), status) << static_cast<int>(result);
  }
}

// The five credentials of a run against a server that refuses at once.
std::vector<std::string_view> with_credentials(std::vector<std::string_view> args) {
  args.insert(args.end(), {"--cnpj", "11.222.333/0001-81", "--login-farmacia", "f",
                           "--senha-farmacia", "senha-p", "--cpf-vendedor", "123.456.789-09",
                           "--senha-vendedor", "senha-v", "--intervalo", "0"});
  return args;
}

// Credentials that neither the options nor Quenlar.ini give end the check
// with status 2 before anything is sent, naming them and how to give them.
TEST(CheckStartTest, MissingCredentialsAreNamedBeforeAnythingIsSent) {
  ASSERT_FALSE(std::filesystem::exists(saved_fields_path())) << "a Quenlar.ini beside the test";
  struct Case {
    std::vector<std::string_view> given;
    std::string missing;
  };
  const Case cases[] = {
      {{}, "--cnpj, --login-farmacia, --senha-farmacia, --cpf-vendedor, --senha-vendedor"},
      {{"--cnpj", "11.222.333/0001-81", "--login-farmacia", "f", "--cpf-vendedor", "1"},
       "--senha-farmacia, --senha-vendedor"},
      {{"--cnpj", "  .   .   /    -  ", "--login-farmacia", "f", "--senha-farmacia", "p",
        "--cpf-vendedor", "1", "--senha-vendedor", ""},
       "--cnpj, --senha-vendedor"},
  };
  test::RawServer server([](test::RawConnection& connection) { connection.read_request(); });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/svc";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    std::vector<std::string_view> args = {"--endpoint", url};
    args.insert(args.end(), c.given.begin(), c.given.end());
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(run_check(args, out, err), 2);
    EXPECT_THAT(err.str(), StartsWith("quenlar-check: missing credentials: " + c.missing + "\n"));
    EXPECT_THAT(err.str(), HasSubstr("give them as options"));
    EXPECT_THAT(err.str(), HasSubstr(saved_fields_path()));
    EXPECT_EQ(out.str(), "");
  }
  EXPECT_TRUE(server.requests().empty());
}

// A --cacert file that cannot be read is a usage error naming it, before
// anything is sent; without a station tool beside the check, a warning names
// the tool and the folder, and the run goes on.
TEST(CheckStartTest, CaFileAndStationToolAreLookedAtFirst) {
  test::RawServer server([](test::RawConnection& connection) {
    if (!connection.read_request().empty()) {
      connection.send("HTTP/1.1 503 Fora\r\nContent-Length: 0\r\n\r\n");
    }
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/svc";
  testing::TempDir dir;
  const std::string folder = dir.path().string();
  for (const std::string& ca : {(dir.path() / "missing.pem").string(), folder}) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(run_check(with_credentials({"--endpoint", url, "--cacert", ca}), out, err), 2);
    EXPECT_EQ(err.str(), "quenlar-check: --cacert: cannot read the file " + ca + "\n");
  }
  EXPECT_TRUE(server.requests().empty());

  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(run_check(with_credentials({"--endpoint", url}), out, err), 2);
  EXPECT_THAT(err.str(), HasSubstr("quenlar-check: warning: no " + station_tool_file() + " in " +
                                   station_tool_folder() + ": the station DNA is sent empty\n"));
  EXPECT_EQ(server.requests().size(), 1u);
}

// Report files are as safe as the trace: a symbolic link is refused (status
// 2, the file it leads to untouched), and a report is a new file readable by
// its owner alone, whatever stood at its path before.
TEST(CheckStartTest, ReportFilesAreTheUsersAloneAndNeverFollowALink) {
  test::RawServer server([](test::RawConnection& connection) {
    if (!connection.read_request().empty()) {
      connection.send("HTTP/1.1 503 Fora\r\nContent-Length: 0\r\n\r\n");
    }
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/svc";
  for (const char* option : {"--report", "--junit"}) {
    SCOPED_TRACE(option);
    testing::TempDir dir;
    const auto victim = dir.path() / "victim.txt";
    { std::ofstream(victim) << "not for the report"; }
    ::chmod(victim.c_str(), 0600);
    const auto link = dir.path() / "r.out";
    std::filesystem::create_symlink(victim, link);
    const std::size_t sent = server.requests().size();
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(run_check(with_credentials({"--endpoint", url, option, link.c_str()}), out, err), 2);
    EXPECT_THAT(err.str(), HasSubstr(link.string() + ": it is a symbolic link"));
    EXPECT_EQ(testing::read_file(victim), "not for the report");
    EXPECT_EQ(server.requests().size(), sent);

    // An existing file open to everyone is replaced by a new one for the user alone.
    const auto report = dir.path() / "report.out";
    { std::ofstream(report) << "an older, longer report that must go away entirely"; }
    ::chmod(report.c_str(), 0666);
    struct stat before {};
    ASSERT_EQ(::stat(report.c_str(), &before), 0);
    const mode_t old_mask = ::umask(0);
    std::ostringstream out2;
    std::ostringstream err2;
    EXPECT_EQ(run_check(with_credentials({"--endpoint", url, option, report.c_str()}), out2, err2),
              2);
    ::umask(old_mask);
    struct stat after {};
    ASSERT_EQ(::stat(report.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_NE(after.st_ino, before.st_ino) << "the old file was reused";
    EXPECT_THAT(testing::read_file(report), Not(HasSubstr("older")));
    // Nothing is left beside it.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      (void)entry;
      ++files;
    }
    EXPECT_EQ(files, 3u);
  }
}

TEST(TraceFileTest, OnlyTheUserMayReadIt) {
  testing::TempDir dir;
  const auto path = dir.path() / "trace.txt";
  {
    std::ofstream old(path);
    old << "an older, longer trace that must go";
  }
  ::chmod(path.c_str(), 0644);
  {
    TraceFile trace(path.string());
    trace.write({true, "POST /x HTTP/1.1\r\nHost: h\r\n\r\n", "<senhaVendedor>pw</senhaVendedor>"});
    trace.write({false, "HTTP/1.1 200 OK\r\n", "<r/>"});
    EXPECT_TRUE(trace.good());
  }
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(testing::read_file(path),
            "POST /x HTTP/1.1\r\nHost: h\r\n\r\n<senhaVendedor>********</senhaVendedor>\n\n"
            "HTTP/1.1 200 OK\r\n\r\n<r/>\n\n");
}

TEST(TraceFileTest, UnwritablePathIsRefusedBeforeTheRun) {
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(run_check({"--trace", "/nonexistent-folder/trace.txt"}, out, err), 2);
  EXPECT_THAT(err.str(), HasSubstr("/nonexistent-folder/trace.txt"));
  EXPECT_EQ(out.str(), "");
}

// A trace path that is a symbolic link is refused before the run, whether
// the link leads to a file or nowhere yet; the file it leads to is untouched.
TEST(TraceFileTest, SymbolicLinkIsRefused) {
  testing::TempDir dir;
  const auto existing = dir.path() / "someone's file";
  { std::ofstream(existing) << "not for the trace"; }
  struct Case {
    const char* what;
    std::filesystem::path target;
  };
  const Case cases[] = {
      {"link to a file", existing},
      {"link to nothing yet", dir.path() / "created through the link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto link = dir.path() / "trace.txt";
    std::filesystem::remove(link);
    std::filesystem::create_symlink(c.target, link);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(run_check({"--trace", link.string()}, out, err), 2);
    EXPECT_THAT(err.str(), HasSubstr(link.string() + ": it is a symbolic link"));
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
  }
  EXPECT_EQ(testing::read_file(existing), "not for the trace");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "created through the link"));
}

}  // namespace
}  // namespace quenlar
