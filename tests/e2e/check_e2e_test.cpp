// quenlar-check against quenlar-homolog over HTTPS, both run as the built
// programs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/child_process.h"

namespace quenlar::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// The service accepts these two values, and the tests also search output, traces and reports for
// them. The saved-file test spells the pharmacy's one out inside its text, so a change here must
// be made there too.
constexpr const char* kSenhaFarmacia = "demo-farmacia";
constexpr const char* kSenhaVendedor = "demo-vendedor";

// A closing newline adds no empty element, so "a\nb\n" and "a\nb" both give two lines, while a
// blank line in the middle gives an empty string. Empty text gives an empty vector.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A substitute service on a free loopback port, with its own CA.
class Homolog {
 public:
  // A constructor cannot use the ASSERT macros, which return from a void function, so each failure
  // is put into problem_ for start_homolog() to assert on. After a failure url_ and ca_ stay
  // empty.
  explicit Homolog(const fs::path& dir) {
    // This run has to finish first, because the service started below is given the certificate and
    // key that it writes into `dir`.
    const auto made =
        run_program({(bin_dir() / "quenlar-homolog").string(), "--make-certs", dir.string()});
    if (made.exit_status != 0) {
      problem_ = "--make-certs failed: " + made.err;
      return;
    }
    // Port 0 lets the system choose a free port, so the real address is known only from the line
    // the service prints.
    std::vector<std::string> argv = {(bin_dir() / "quenlar-homolog").string(),
                                     "--port",
                                     "0",
                                     "--cert",
                                     (dir / "server.pem").string(),
                                     "--key",
                                     (dir / "server.key").string()};
    err_file_ = dir / "homolog.err";
    program_ = std::make_unique<BackgroundProgram>(argv, dir / "homolog.out", err_file_);
    // Waiting for this line also makes the service ready before a test calls it. Silence for 20
    // seconds and a line with another beginning are both treated as a failed start.
    const auto line = program_->first_line(std::chrono::seconds(20));
    const std::string prefix = "quenlar-homolog: listening on ";
    if (!line || !line->starts_with(prefix)) {
      problem_ = "no address line; stderr: " + read_file(err_file_);
      return;
    }
    url_ = line->substr(prefix.size());
    ca_ = (dir / "ca.pem").string();
  }

  const std::string& url() const { return url_; }
  const std::string& ca() const { return ca_; }
  // Empty when the service is up.
  const std::string& problem() const { return problem_; }
  // Needs a service that started, since program_ is null when the certificates could not be made.
  // url() keeps the old address afterwards, which lets a test call a port where nothing answers
  // any more.
  void stop() { program_->stop(); }

 private:
  std::unique_ptr<BackgroundProgram> program_;
  fs::path err_file_;
  std::string url_;
  std::string ca_;
  std::string problem_;
};

// An HTTPS stand-in in front of the substitute service that renames one
// barcode in every request it passes on, so that the service is asked for a
// medicine it does not know; replies go back unchanged.
class BarcodeRenamingRelay {
 public:
  // The relay presents the service's own certificate, so a check that is given the same CA file
  // accepts it just as it accepts the service. The service must already be up, because its address
  // and its certificate files are read here.
  BarcodeRenamingRelay(const fs::path& certs, const std::string& service_url, std::string from,
                       std::string to)
      : server_((certs / "server.pem").c_str(), (certs / "server.key").c_str()) {
    // service_url: https://127.0.0.1:PORT/PATH
    const auto host_start = service_url.find("://") + 3;
    const auto path_start = service_url.find('/', host_start);
    const auto colon = service_url.rfind(':', path_start);
    const int service_port = std::stoi(service_url.substr(colon + 1, path_start - colon - 1));
    // The relay answers on the service's own path, so url() differs from the service's address in
    // the port alone.
    path_ = service_url.substr(path_start);
    const std::string ca = (certs / "ca.pem").string();

    // The handler runs on the server's thread after this constructor has returned, so the strings
    // and the port are captured by value. path_ is reached through `this`, which ties the handler
    // to this one object.
    server_.Post(path_, [=, this](const httplib::Request& request, httplib::Response& response) {
      std::string body = request.body;
      // The search resumes at the start of the replaced text, not behind it, so `to` must not
      // contain `from` or the loop would not end. The pair used below differs in the last digit.
      for (auto at = body.find(from); at != std::string::npos; at = body.find(from, at)) {
        body.replace(at, from.size(), to);
      }
      // The second hop is verified against the same CA, so a service with a wrong certificate
      // would show up as a failed call here too.
      httplib::SSLClient client("127.0.0.1", service_port);
      client.set_ca_cert_path(ca.c_str());
      client.enable_server_certificate_verification(true);
      // Of the request's headers, just this one and the content type are carried over; the client
      // builds the others, including a length that fits the changed body.
      const httplib::Headers headers = {{"SOAPAction", request.get_header_value("SOAPAction")}};
      const auto reply = client.Post(path_.c_str(), headers, body,
                                     request.get_header_value("Content-Type").c_str());
      // The result is empty when no reply arrived, for instance after a refused connection or a
      // failed certificate check, and must not be dereferenced then. The 502 keeps that apart from
      // an answer of the service.
      if (!reply) {
        response.status = 502;
        return;
      }
      response.status = reply->status;
      response.set_content(reply->body, reply->get_header_value("Content-Type").c_str());
    });
    // Binding before the thread starts makes the port known to url() at once. The wait at the end
    // keeps the constructor from returning before the server runs, so that neither a first request
    // nor the destructor's stop() can come too early.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // stop() makes listen_after_bind() return, which lets join() finish. The thread uses server_, so
  // it has to end before the members go, and destroying a std::thread that is still joinable would
  // terminate the program.
  ~BarcodeRenamingRelay() {
    server_.stop();
    thread_.join();
  }
  // The thread and the request handler both hold `this`, so a copy would leave them working on the
  // first object.
  BarcodeRenamingRelay(const BarcodeRenamingRelay&) = delete;
  BarcodeRenamingRelay& operator=(const BarcodeRenamingRelay&) = delete;

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + path_; }

 private:
  httplib::SSLServer server_;
  std::string path_;
  int port_ = 0;
  std::thread thread_;
};

// A service description on a free loopback port, at /svc, whose one port
// sends the calls to `address`; stopped when it goes.
class DescriptionServer {
 public:
  // `address` is placed in the XML attribute as it stands, without escaping, so it must hold no
  // quote, ampersand or angle bracket. It need not be a valid URL: one test passes a bare path.
  explicit DescriptionServer(const std::string& address) {
    const std::string text = R"(<wsdl:definitions xmlns:wsdl="http://schemas.xmlsoap.org/wsdl/"
        xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/"><wsdl:service name="S">
        <wsdl:port name="ServicoSolicitacaoWS"><soap:address location=")" +
                             address + R"("/></wsdl:port></wsdl:service></wsdl:definitions>)";
    // Routes are matched on the path without the query, so a request for "/svc?wsdl" arrives here.
    // The text is captured by value because it is a local of the constructor.
    server_.Get("/svc", [text](const httplib::Request&, httplib::Response& res) {
      res.set_content(text, "text/xml");
    });
    // The same order as in the relay: bind, start the thread, then wait until the server runs, so
    // that url() can be used as soon as the object exists.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Ends the listening loop and waits for its thread while server_ still exists.
  ~DescriptionServer() {
    server_.stop();
    thread_.join();
  }
  DescriptionServer(const DescriptionServer&) = delete;
  DescriptionServer& operator=(const DescriptionServer&) = delete;

  // The address to give --wsdl without its "?wsdl".
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/svc"; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// GoogleTest builds a new fixture for each test, so folder, service and settings are not shared
// between tests. A test calls start_homolog() first, may then change endpoint_ or wsdl_, and runs
// the program through check(), which reads both and takes the CA path from homolog_.
class CheckAgainstHomolog : public ::testing::Test {
 protected:
  void SetUp() override {
    // A program missing here means a wrong build, never a reason to skip.
    for (const char* name : {"quenlar-check", "quenlar-homolog", "gbasmsb"}) {
      // A fatal failure in SetUp() keeps the test body from running, so a missing program is
      // reported by name and not as a puzzling failed run.
      ASSERT_TRUE(fs::exists(bin_dir() / name)) << name << " is not built in " << bin_dir();
    }
  }

  // Starts the service; a failed start fails the test (wrap in ASSERT_NO_FATAL_FAILURE).
  void start_homolog() {
    // The certificates land directly in dir_, where the relay looks for them as well. The
    // assertion below leaves this function alone, so without the wrapper a test would carry on
    // with an empty endpoint_.
    homolog_ = std::make_unique<Homolog>(dir_.path());
    ASSERT_EQ(homolog_->problem(), "");
    endpoint_ = homolog_->url();
  }

  // The check with the demo credentials, any of them replaced or added to by
  // `extra`, with `env` added to its environment.
  ProgramResult check(const std::vector<std::string>& extra = {},
                      const fs::path& program = bin_dir() / "quenlar-check",
                      std::vector<std::string> env = {}) {
    // With wsdl_ set, endpoint_ must not have its "?wsdl" yet, as it is added here. The interval
    // of 0 keeps countdown lines out of the output, which the tests compare line by line.
    std::vector<std::string> argv = {program.string(),
                                     wsdl_ ? "--wsdl" : "--endpoint",
                                     wsdl_ ? endpoint_ + "?wsdl" : endpoint_,
                                     "--cacert",
                                     homolog_->ca(),
                                     "--cnpj",
                                     "11.222.333/0001-81",
                                     "--login-farmacia",
                                     "farmacia.demo",
                                     "--senha-farmacia",
                                     kSenhaFarmacia,
                                     "--cpf-vendedor",
                                     "123.456.789-09",
                                     "--senha-vendedor",
                                     kSenhaVendedor,
                                     "--intervalo",
                                     "0"};
    // The extra options come last, so a repeated one such as "--senha-vendedor" replaces the value
    // above because the program goes by the later one. The refusal cases depend on this.
    argv.insert(argv.end(), extra.begin(), extra.end());
    // Keeps the user's configuration folder out of the run.
    env.push_back("XDG_CONFIG_HOME=" + (dir_.path() / "config").string());
    return run_program(argv, env);
  }

  // Declared before homolog_ and therefore destroyed after it, as the running service has its
  // certificates and output files in this folder.
  TempDir dir_;
  std::unique_ptr<Homolog> homolog_;
  // Set to the service's address by start_homolog(); tests point it at a relay or a description
  // server when the calls should go there.
  std::string endpoint_;
  bool wsdl_ = false;  // point the check at the service's description instead
};

// One opening line, one line for each of the four phases and one closing line. The countdown test
// picks entries by index, so a change of order or number has to be carried over to it.
const std::vector<std::string> kPassedRun = {
    "Enviando Solicitação", "Solicitação Aprovada",
    "Autorização Aprovada", "Confirmação da Autorização Aprovada",
    "Extorno Aprovado",     "Teste realizado com sucesso!!!",
};

TEST_F(CheckAgainstHomolog, PassesAllFourPhases) {
  ASSERT_NO_FATAL_FAILURE(start_homolog());
  const auto result = check();
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  // The whole output is compared, so an additional line fails the test as surely as a missing one.
  // The empty error stream checked next also rules out stray warnings.
  EXPECT_THAT(lines_of(result.out), ElementsAreArray(kPassedRun));
  EXPECT_EQ(result.err, "");
}

TEST_F(CheckAgainstHomolog, EveryPatientAndMedicinePassesWithTheTime) {
  ASSERT_NO_FATAL_FAILURE(start_homolog());
  // The two numbers run against each other, giving the pairs 2 and 4, 3 and 3, 4 and 2, 5 and 1.
  // Four runs thus reach patients 2 to 5 and medicines 1 to 4 without trying every combination.
  for (int n = 2; n <= 5; ++n) {
    const auto result =
        check({"--paciente", std::to_string(n), "--medicamento", std::to_string(6 - n), "--hora"});
    EXPECT_EQ(result.exit_status, 0) << "choice " << n << ": " << result.out << result.err;
  }
}

TEST_F(CheckAgainstHomolog, CountsDownBetweenPhases) {
  ASSERT_NO_FATAL_FAILURE(start_homolog());
  const auto result = check({"--intervalo", "2"});
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  const std::string one = "Aguardando 1 segundos para a próxima fase...";
  const std::string zero = "Aguardando 0 segundos para a próxima fase...";
  // An interval of 2 prints 1 and then 0, starting one below the number given. The four phases
  // have three gaps, so six countdown lines join the usual six, with none after the last phase.
  EXPECT_THAT(lines_of(result.out),
              ElementsAre(kPassedRun[0], kPassedRun[1], one, zero, kPassedRun[2], one, zero,
                          kPassedRun[3], one, zero, kPassedRun[4], kPassedRun[5]));
}

// Phase 1 refused: the service's message and the medicine's text on one line,
// then the failure text, and status 1.
TEST_F(CheckAgainstHomolog, RefusalsShowTheServicesMessage) {
  ASSERT_NO_FATAL_FAILURE(start_homolog());
  // The service asked for the third medicine under a barcode it does not know.
  const BarcodeRenamingRelay relay(dir_.path(), homolog_->url(), "7898331960390", "7898331960391");
  // A station tool beside a copy of the check that prints nothing.
  const fs::path station = dir_.path() / "station with blank";
  // The blanks in the folder's name also make the check start its station tool from a path that
  // needs care with quoting.
  fs::create_directories(station);
  fs::copy_file(bin_dir() / "quenlar-check", station / "quenlar-check");
  {
    // The inner block closes the stream, so the script is completely written before anything runs
    // it.
    std::ofstream tool(station / "gbasmsb");
    tool << "#!/bin/sh\nexit 0\n";
  }
  // A file created by a stream has no execute permission, and the check could not start the tool
  // without it.
  fs::permissions(station / "gbasmsb", fs::perms::owner_all);

  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string endpoint;  // empty: the service itself
    fs::path program;      // empty: the built check
    std::string message;
  };
  const Case cases[] = {
      {"wrong seller password",
       {"--senha-vendedor", "not-the-password"},
       "",
       "",
       "Usuário ou senha do vendedor inválidos - Medicamento não autorizado"},
      {"wrong pharmacy password",
       {"--senha-farmacia", "not-the-password"},
       "",
       "",
       "Usuário ou senha da farmácia inválidos - Medicamento não autorizado"},
      {"unknown medicine",
       {"--medicamento", "3"},
       relay.url(),
       "",
       "Medicamento não consta do programa Farmácia Popular - Código de barras 7898331960391 "
       "não cadastrado"},
      {"station tool that prints nothing",
       {},
       "",
       station / "quenlar-check",
       "DNA da estação não informado - Medicamento não autorizado"},
  };
  // check() reads endpoint_, which the loop changes, so the service's own address is kept here.
  // Otherwise the case after the relay's would still go through the relay.
  const std::string service = endpoint_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    endpoint_ = c.endpoint.empty() ? service : c.endpoint;
    const auto result = c.program.empty() ? check(c.args) : check(c.args, c.program);
    // Status 1 means that the service answered and refused, in contrast to status 2, which the
    // tests for a stopped service and for bad options expect.
    EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
    // Exactly three lines: the run ends at the refusal and does not go on to the later phases.
    EXPECT_THAT(lines_of(result.out),
                ElementsAre("Enviando Solicitação", c.message, "Solicitação Reprovada"));
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(result.out, Not(HasSubstr("not-the-password")));
  }
}

TEST_F(CheckAgainstHomolog, CredentialsNotGivenComeFromTheSavedFile) {
  ASSERT_NO_FATAL_FAILURE(start_homolog());
  const fs::path folder = dir_.path() / "installed";
  fs::create_directories(folder);
  // The copies are needed because the saved file is looked for beside the program; writing it into
  // the build's own folder would affect the other tests.
  for (const char* name : {"quenlar-check", "gbasmsb"}) {
    fs::copy_file(bin_dir() / name, folder / name);
  }
  // Clear passwords are taken as they are; the seller's is wrong here.
  const std::string saved =
      "[DadosSolicitacao]\nCNPJ=11.222.333/0001-81\nLoginFarmacia=farmacia.demo\n"
      "SenhaFarmacia=demo-farmacia\nLoginVendedor=123.456.789-09\nSenhaVendedor=wrong\n";
  {
    // Binary mode writes the bytes unchanged, so the comparison at the end can be made against the
    // same string.
    std::ofstream ini(folder / "Quenlar.ini", std::ios::binary);
    ini << saved;
  }
  // check() would put every credential on the command line and hide what the file supplies, so
  // this test builds its own arguments.
  const std::vector<std::string> from_file = {(folder / "quenlar-check").string(),
                                              "--endpoint",
                                              endpoint_,
                                              "--cacert",
                                              homolog_->ca(),
                                              "--intervalo",
                                              "0"};
  const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (dir_.path() / "config").string()};

  // The refusal shows that the file was read: the seller's password in it is the wrong one, and no
  // credential was given in any other way.
  const auto refused = run_program(from_file, env);
  EXPECT_EQ(refused.exit_status, 1) << refused.out << refused.err;

  // One option replaces the single wrong field, while the CNPJ, both logins and the pharmacy's
  // password still come from the file.
  auto corrected = from_file;
  corrected.insert(corrected.end(), {"--senha-vendedor", kSenhaVendedor});
  const auto passed = run_program(corrected, env);
  EXPECT_EQ(passed.exit_status, 0) << passed.out << passed.err;
  // Compared after both runs, so neither the refusal nor the password given by option may have
  // changed the file.
  EXPECT_EQ(read_file(folder / "Quenlar.ini"), saved) << "the check wrote the saved file";
}

// A saved password that cannot be opened ends the check with status 2 before
// anything is sent, naming the field and how to give it; a password given on
// the command line takes its place. The station tool, run by the check, also
// shows that the check runs with a core-file limit of 0.
TEST_F(CheckAgainstHomolog, UnreadableSavedPasswordEndsTheRunBeforeAnythingIsSent) {
  ASSERT_NO_FATAL_FAILURE(start_homolog());
  const fs::path folder = dir_.path() / "installed";
  fs::create_directories(folder);
  fs::copy_file(bin_dir() / "quenlar-check", folder / "quenlar-check");
  // The real tool moves to another name so that the script below can take the name the check
  // starts.
  fs::copy_file(bin_dir() / "gbasmsb", folder / "gbasmsb.real");
  const fs::path limits = dir_.path() / "core limits";
  {
    std::ofstream tool(folder / "gbasmsb");
    // The script records the soft and then the hard core limit it inherits, and then becomes the
    // real tool with the same arguments, so a run can still pass. The quotes are needed for the
    // blank in the file's name.
    tool << "#!/bin/sh\n{ ulimit -c; ulimit -H -c; } > '" << limits.string()
         << "'\nexec \"$(dirname \"$0\")/gbasmsb.real\" \"$@\"\n";
  }
  fs::permissions(folder / "gbasmsb", fs::perms::owner_all);
  {
    std::ofstream ini(folder / "Quenlar.ini", std::ios::binary);
    // The seller's password is in clear and the pharmacy's is not, so just one field is at fault.
    // That is why the message must name the one and leave out the other.
    ini << "[DadosSolicitacao]\nCNPJ=11.222.333/0001-81\nLoginFarmacia=farmacia.demo\n"
           "SenhaFarmacia=QNLR1:c2VhbGVkIGJ5IG5vYm9keSBhdCBhbGwsIG5vdCBldmVuIGEga2V5\n"
           "LoginVendedor=123.456.789-09\nSenhaVendedor="
        << kSenhaVendedor << "\n";
  }
  const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (dir_.path() / "config").string()};
  const std::vector<std::string> base = {(folder / "quenlar-check").string(),
                                         "--endpoint",
                                         endpoint_,
                                         "--cacert",
                                         homolog_->ca(),
                                         "--intervalo",
                                         "0"};

  const auto stopped = run_program(base, env);
  EXPECT_EQ(stopped.exit_status, 2) << stopped.out << stopped.err;
  const auto lines = lines_of(stopped.out);
  // Fatal, because the next checks read lines[0], which does not exist when the output is empty.
  ASSERT_EQ(lines.size(), 1u) << stopped.out;  // no "Enviando Solicitação": nothing was sent
  EXPECT_THAT(lines[0], HasSubstr("Senha Farmácia"));
  EXPECT_THAT(lines[0], Not(HasSubstr("Senha Vendedor")));
  EXPECT_THAT(stopped.err, HasSubstr("--senha-farmacia"));
  // The script creates this file whenever it runs, so its absence proves that the check stopped
  // before it called the station tool.
  EXPECT_FALSE(fs::exists(limits)) << "the station tool ran";

  // The saved file is unchanged, so the success below is due to the option alone.
  auto given = base;
  given.insert(given.end(), {"--senha-farmacia", kSenhaFarmacia});
  const auto passed = run_program(given, env);
  EXPECT_EQ(passed.exit_status, 0) << passed.out << passed.err;
  // Soft limit first, then hard. The script's redirection empties the file each time it runs, so
  // however often the tool was called, just the last pair is left.
  EXPECT_EQ(read_file(limits), "0\n0\n");
}

TEST_F(CheckAgainstHomolog, StoppedServiceIsAnError) {
  ASSERT_NO_FATAL_FAILURE(start_homolog());
  // Stopping a service that was up leaves an address that is well formed but has nobody listening,
  // so the failure comes from the connection and not from the options.
  homolog_->stop();
  const auto result = check();
  EXPECT_EQ(result.exit_status, 2) << result.out << result.err;
  const auto lines = lines_of(result.out);
  // Two lines exactly: the announcement and the error. A refusal would print three and end with
  // status 1.
  ASSERT_EQ(lines.size(), 2u) << result.out;
  EXPECT_EQ(lines[0], "Enviando Solicitação");
  EXPECT_THAT(lines[1], HasSubstr("Error sending data"));
}

TEST_F(CheckAgainstHomolog, WsdlPointsTheRunAtTheDescribedAddress) {
  ASSERT_NO_FATAL_FAILURE(start_homolog());
  wsdl_ = true;
  const fs::path trace = dir_.path() / "trace.txt";
  const auto result = check({"--trace", trace.string()});
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_THAT(lines_of(result.out), ElementsAreArray(kPassedRun));
  // Each phase fetches the description with a GET, then posts to its address.
  const std::string text = read_file(trace);
  // The blank at the end of each pattern marks the end of the request target. In the second it
  // shows that the calls go to the plain path, without the "?wsdl" of the description.
  EXPECT_THAT(text,
              HasSubstr("GET /farmaciapopular-autorizador/services/ServicoSolicitacaoWS?wsdl "));
  EXPECT_THAT(text, HasSubstr("POST /farmaciapopular-autorizador/services/ServicoSolicitacaoWS "));
}

TEST_F(CheckAgainstHomolog, WsdlWithoutAServiceAddressIsAClearError) {
  ASSERT_NO_FATAL_FAILURE(start_homolog());
  // Must stay alive until check() has returned. The real service is started all the same, because
  // check() takes the CA file from it.
  const DescriptionServer served("/relativo");
  endpoint_ = served.url();
  wsdl_ = true;
  const std::string url = endpoint_ + "?wsdl";
  const auto result = check();

  EXPECT_EQ(result.exit_status, 2) << result.out << result.err;
  EXPECT_THAT(lines_of(result.out),
              ElementsAre("Enviando Solicitação",
                          "The SOAP address '/relativo' in the service description at '" + url +
                              "' is not an absolute http or https URL."));
}

// A description naming another host, or plain HTTP away from the loopback, is
// said on the error stream before the first call. Calls that would leave the
// machine go to a closed loopback proxy port instead.
TEST_F(CheckAgainstHomolog, WhereADescriptionSendsThePasswordsIsSaid) {
  ASSERT_NO_FATAL_FAILURE(start_homolog());
  const std::string service_path = endpoint_.substr(endpoint_.find('/', 8));
  const std::string service_port =
      endpoint_.substr(endpoint_.rfind(':') + 1, endpoint_.find('/', 8) - endpoint_.rfind(':') - 1);
  struct Case {
    std::string address;  // the description's SOAP address
    int exit_status;
    bool notice;   // another host will receive the credentials
    bool warning;  // plain HTTP away from the loopback
  };
  // The first case is the real service under another host name: it is announced, yet the run
  // passes. The second is both foreign and unencrypted. The third stays on the description's host,
  // so nothing is said, though the call fails as nothing answers there.
  const Case cases[] = {
      {"https://localhost:" + service_port + service_path, 0, true, false},
      {"http://192.0.2.10:9/svc", 2, true, true},
      {"http://127.0.0.1:9/svc", 2, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const DescriptionServer served(c.address);
    endpoint_ = served.url();
    wsdl_ = true;
    const std::string description = endpoint_ + "?wsdl";
    // The proxy settings catch calls to a foreign host, while the exceptions let the description
    // and the local service be reached directly. The time limit bounds a call that gets no answer.
    const auto result = check({"--max-time", "5"}, bin_dir() / "quenlar-check",
                              {"http_proxy=http://127.0.0.1:9", "https_proxy=http://127.0.0.1:9",
                               "no_proxy=127.0.0.1,localhost"});

    EXPECT_EQ(result.exit_status, c.exit_status) << result.out << result.err;
    const std::string host = c.address.substr(c.address.find("://") + 3,
                                              c.address.find(':', 6) - c.address.find("://") - 3);
    const std::string notice = "quenlar-check: the service description at " + description +
                               " sends the calls, with the logins and passwords, to " + host + "\n";
    const std::string warning = "quenlar-check: warning: " + c.address +
                                " (from the service description) is plain HTTP: the passwords "
                                "would travel in clear\n";
    // Comparing the two truth values tests both directions: a notice that should be there and one
    // that should not.
    EXPECT_EQ(result.err.find(notice) != std::string::npos, c.notice) << result.err;
    EXPECT_EQ(result.err.find(warning) != std::string::npos, c.warning) << result.err;
    EXPECT_THAT(result.out, Not(HasSubstr(kSenhaFarmacia)));
    EXPECT_THAT(result.err, Not(HasSubstr(kSenhaFarmacia)));
  }
}

TEST_F(CheckAgainstHomolog, ReportsTellEveryPhaseAndNoPassword) {
  ASSERT_NO_FATAL_FAILURE(start_homolog());
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string result;
    std::size_t phases;
    std::string junit_counts;
  };
  // The JSON report lists the phases that were run, and the JUnit report accounts for all four.
  // After a refusal in the first phase that makes 1 entry in the one, and 1 failure with 3 skipped
  // in the other.
  const Case cases[] = {
      {"passed", {}, 0, "passed", 4, R"(failures="0" errors="0" skipped="0")"},
      {"refused",
       {"--senha-vendedor", "errada"},
       1,
       "refused",
       1,
       R"(failures="1" errors="0" skipped="3")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both cases use the same file names, so the second also depends on the program replacing a
    // report that already exists.
    const fs::path json_file = dir_.path() / "report.json";
    const fs::path junit_file = dir_.path() / "report.xml";
    auto args = c.args;
    args.insert(args.end(), {"--report", json_file.string(), "--junit", junit_file.string()});
    const auto result = check(args);
    // Fatal, since after an unexpected ending the report might be missing, and parsing it would
    // throw and hide the real cause.
    ASSERT_EQ(result.exit_status, c.status) << result.out << result.err;

    const auto report = nlohmann::json::parse(read_file(json_file));
    EXPECT_EQ(report["result"], c.result);
    EXPECT_EQ(report["exit_status"], c.status);
    EXPECT_EQ(report["endpoint"], endpoint_);
    ASSERT_EQ(report["phases"].size(), c.phases);
    EXPECT_EQ(report["phases"][0]["operation"], "executarSolicitacao");
    // 200 is expected for the refused run too: a refusal is told inside the reply and not by the
    // HTTP status.
    EXPECT_EQ(report["phases"][0]["http_status"], 200);
    EXPECT_TRUE(report["phases"][0]["status"].is_string());
    EXPECT_EQ(report["phases"][0]["passed"], c.status == 0);

    const std::string junit = read_file(junit_file);
    EXPECT_THAT(junit, HasSubstr(c.junit_counts));
    // The wrong password is looked for as well, because what was typed by mistake must stay out of
    // the reports just like the right one.
    for (const std::string secret : {kSenhaFarmacia, kSenhaVendedor, "errada"}) {
      EXPECT_THAT(read_file(json_file), Not(HasSubstr(secret)));
      EXPECT_THAT(junit, Not(HasSubstr(secret)));
    }
  }
}

TEST_F(CheckAgainstHomolog, ReportOfAStoppedServiceHoldsTheError) {
  ASSERT_NO_FATAL_FAILURE(start_homolog());
  homolog_->stop();
  const fs::path json_file = dir_.path() / "report.json";
  const auto result = check({"--report", json_file.string()});
  ASSERT_EQ(result.exit_status, 2) << result.out << result.err;
  const auto report = nlohmann::json::parse(read_file(json_file));
  EXPECT_EQ(report["result"], "error");
  EXPECT_THAT(report["error"].get<std::string>(), HasSubstr("Error sending data"));
  // The phase that failed is still listed. Its two null values tell "no reply came" apart from a
  // refusal, which has a status text and an HTTP status.
  ASSERT_EQ(report["phases"].size(), 1u);
  EXPECT_TRUE(report["phases"][0]["status"].is_null());
  EXPECT_TRUE(report["phases"][0]["http_status"].is_null());
}

TEST_F(CheckAgainstHomolog, UnwritableReportIsRefusedBeforeTheRun) {
  ASSERT_NO_FATAL_FAILURE(start_homolog());
  // Nothing creates this folder, so the file cannot be opened. The service is up, which leaves the
  // report as the one reason to stop, and the empty output shows that no phase was even announced.
  const auto result = check({"--report", (dir_.path() / "no-folder" / "r.json").string()});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, HasSubstr("cannot write the report file"));
}

TEST_F(CheckAgainstHomolog, TraceHoldsNoPassword) {
  ASSERT_NO_FATAL_FAILURE(start_homolog());
  const fs::path trace = dir_.path() / "trace.txt";
  const auto result = check({"--trace", trace.string()});
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;

  struct stat info {};
  ASSERT_EQ(::stat(trace.c_str(), &info), 0);
  // The mask removes the file type bits from st_mode. Exactly 0600 is required: the trace holds
  // the logins and the full exchange, so only its owner may read it.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string text = read_file(trace);
  for (const std::string operation :
       {"executarSolicitacao", "confirmarAutorizacao", "confirmarRecebimento", "executarEstorno"}) {
    // The name with "Response" occurs in the reply, so this shows that the trace holds what came
    // back in each phase and not just what was sent.
    EXPECT_THAT(text, HasSubstr(operation + "Response")) << "reply of " << operation;
  }
  EXPECT_THAT(text, HasSubstr("POST "));
  // The masked elements have to be present; otherwise a trace that left the requests out would
  // pass the search for passwords below. The ">" right before the asterisks shows that no part of
  // the value precedes them.
  EXPECT_THAT(text, HasSubstr(">********</senhaFarmacia>"));
  EXPECT_THAT(text, HasSubstr(">********</senhaVendedor>"));
  for (const std::string secret : {kSenhaFarmacia, kSenhaVendedor}) {
    EXPECT_THAT(text, Not(HasSubstr(secret)));
    EXPECT_THAT(result.out + result.err, Not(HasSubstr(secret)));
  }
}

// Needs no service and so does without the fixture, which is why it looks for the program itself.
TEST(CheckProgramTest, BadOptionGetsUsageAndStatusTwo) {
  const auto program = bin_dir() / "quenlar-check";
  ASSERT_TRUE(fs::exists(program)) << "quenlar-check is not built in " << bin_dir();
  // Medicine 7 is outside the accepted choices. The usage text goes to the error stream and
  // standard output stays empty, whereas the version asked for below is a normal result and goes
  // to standard output with status 0.
  const auto bad = run_program({program.string(), "--medicamento", "7"});
  EXPECT_EQ(bad.exit_status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_THAT(bad.err, HasSubstr("usage: quenlar-check [options]"));

  const auto version = run_program({program.string(), "--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_THAT(version.out, ::testing::StartsWith("quenlar-check "));
}

}  // namespace
}  // namespace quenlar::testing
