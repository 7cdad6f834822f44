// The run's passwords in every output of quenlar-check (the terminal, the
// trace, both reports) and in the kit's journal, run as the built programs
// against quenlar-homolog over HTTPS, for passwords of 1 to 20 characters.
// The program's own texts come out as they do without a password; a password
// that the server echoes is masked there, or the server's text is withheld
// whole when the password is short.
//
// With QUENLAR_CHECK_UNDER_WINE set to a Windows build folder, the check run
// is that build's quenlar-check.exe under Wine (tests/e2e/check_windows.sh).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/secret_mask.h"
#include "tests/e2e/child_process.h"

namespace quenlar::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

// The table: passwords of 1, 2, 3, 4, 8 and 20 characters, of letters
// (among them letters of the status texts: "Solicitação", "Certificate"),
// digits, "&<>" and blanks.
const std::vector<std::string> kPasswords = {
    // 1 character
    "c", "a", "ç", "7", "&", " ",
    // 2, 3 and 4 characters; 4 is the shortest that is masked
    "<>", "42", "a b", "&<>", "ação",
    // 8 and 20
    "ab1&<> z", "Vinte&<>caracteres 9"};

// The kit's texts that a refusal and a fault echo the password in.
std::string refusal_of(const std::string& password) { return "Senha " + password + " recusada"; }
std::string fault_of(const std::string& password) { return "Falha: " + password; }
constexpr const char* kNotAuthorized = "Medicamento não autorizado";

const std::vector<std::string> kPassedRun = {
    "Enviando Solicitação", "Solicitação Aprovada",
    "Autorização Aprovada", "Confirmação da Autorização Aprovada",
    "Extorno Aprovado",     "Teste realizado com sucesso!!!",
};

// The program's own texts of these runs, which may hold a password's
// characters ("ação" in "Solicitação") and must; the longest first, as one
// holds another.
const std::vector<std::string> kOwnTexts = [] {
  std::vector<std::string> texts = kPassedRun;
  texts.insert(texts.end(), {"Solicitação Reprovada", "Server Certificate not accepted."});
  std::sort(texts.begin(), texts.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return texts;
}();

std::size_t characters(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

bool is_short(const std::string& password) { return characters(password) < kShortestMasked; }

// A server's text as every output shows it.
std::string shown(const std::string& server_text, const std::string& password) {
  if (server_text.find(password) == std::string::npos) return server_text;
  if (is_short(password)) return std::string(kWithheld);
  std::string text = server_text;
  for (auto at = text.find(password); at != std::string::npos; at = text.find(password, at)) {
    text.replace(at, password.size(), kMask);
    at += kMask.size();
  }
  return text;
}

// The forms a password takes in the outputs: as typed, XML-escaped (with and
// without ">"), percent-encoded (a blank as "%20" or "+").
std::vector<std::string> forms_of(const std::string& password) {
  std::string xml, xml_keeping_gt, percent, percent_plus;
  for (const char c : password) {
    const auto byte = static_cast<unsigned char>(c);
    std::string escaped(1, c);
    if (c == '&') escaped = "&amp;";
    if (c == '<') escaped = "&lt;";
    if (c == '"') escaped = "&quot;";
    if (c == '\'') escaped = "&apos;";
    xml_keeping_gt += escaped;
    xml += c == '>' ? std::string("&gt;") : escaped;
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", byte);
    percent += plain ? std::string(1, c) : std::string(hex);
    percent_plus += c == ' ' ? std::string("+") : plain ? std::string(1, c) : std::string(hex);
  }
  std::vector<std::string> forms = {password, xml, xml_keeping_gt, percent, percent_plus};
  std::sort(forms.begin(), forms.end());
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  return forms;
}

// A long password is in none of its forms anywhere in the text, outside the
// program's own texts. A short one cannot be looked for on its own (every
// text has an "a"): the server's texts that echo it are in none of their forms.
void expect_no_password_in(std::string text, const std::string& password, const std::string& what) {
  for (const std::string& own : kOwnTexts) {
    for (auto at = text.find(own); at != std::string::npos; at = text.find(own, at)) {
      text.erase(at, own.size());
    }
  }
  for (const std::string& form : forms_of(password)) {
    if (!is_short(password)) {
      EXPECT_THAT(text, Not(HasSubstr(form))) << what << " holds the password as " << form;
    }
    for (const std::string& echo : {refusal_of(form), fault_of(form)}) {
      EXPECT_THAT(text, Not(HasSubstr(echo))) << what << " holds the server's echo " << echo;
    }
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string without_carriage_returns(std::string text) {
  std::erase(text, '\r');
  return text;
}

// The Windows build whose quenlar-check.exe runs under Wine, or empty.
std::string windows_build() {
  const char* folder = std::getenv("QUENLAR_CHECK_UNDER_WINE");
  return folder != nullptr ? folder : "";
}

// A path as the check takes it: under Wine, on the drive that maps the root.
std::string check_path(const fs::path& path) {
  if (windows_build().empty()) return path.string();
  std::string text = "Z:" + path.string();
  for (char& c : text) c = c == '/' ? '\\' : c;
  return text;
}

// quenlar-homolog on a free loopback port over HTTPS, accepting `password`
// for both passwords, with two rules: the pharmacy login "recusa" is refused
// with a message that echoes the password, "falha" gets a fault that does.
class Kit {
 public:
  Kit(const fs::path& dir, const fs::path& certs, const std::string& password) {
    const json rules = {{"rules",
                         {{{"match", {{"usuarioFarmacia", "recusa"}}},
                           {"refuse", {{"code", "99S"}, {"message", refusal_of(password)}}}},
                          {{"match", {{"usuarioFarmacia", "falha"}}},
                           {"fault",
                            {{"faultcode", "soap:Server"},
                             {"faultstring", fault_of(password)},
                             {"http_status", 200}}}}}}};
    const fs::path scenarios = dir / "cenarios.json";
    std::ofstream(scenarios) << rules.dump();
    const std::vector<std::string> argv = {(bin_dir() / "quenlar-homolog").string(),
                                           "--port",
                                           "0",
                                           "--cert",
                                           (certs / "server.pem").string(),
                                           "--key",
                                           (certs / "server.key").string(),
                                           "--senha-farmacia",
                                           password,
                                           "--senha-vendedor",
                                           password,
                                           "--scenarios",
                                           scenarios.string()};
    program_ = std::make_unique<BackgroundProgram>(argv, dir / "kit.out", dir / "kit.err");
    const auto line = program_->first_line(std::chrono::seconds(20));
    const std::string prefix = "quenlar-homolog: listening on ";
    if (line && line->starts_with(prefix)) url_ = line->substr(prefix.size());
    if (url_.empty()) problem_ = "the kit did not start: " + read_file(dir / "kit.err");
  }

  const std::string& url() const { return url_; }
  const std::string& problem() const { return problem_; }

  // The journal's calls, as the admin API gives them.
  json calls(const fs::path& ca) const {
    const auto host_start = url_.find("://") + 3;
    const auto path_start = url_.find('/', host_start);
    const auto colon = url_.rfind(':', path_start);
    httplib::SSLClient client("127.0.0.1", std::stoi(url_.substr(colon + 1, path_start - colon)));
    client.set_ca_cert_path(ca.c_str());
    client.enable_server_certificate_verification(true);
    const auto reply = client.Get("/__quenlar/calls");
    if (!reply || reply->status != 200) return json::object();
    return json::parse(reply->body)["calls"];
  }

 private:
  std::unique_ptr<BackgroundProgram> program_;
  std::string url_;
  std::string problem_;
};

// What one run of the check left: its streams and its files.
struct CheckRun {
  ProgramResult result;
  std::vector<std::string> lines;
  std::string trace;
  std::string report;  // JSON
  std::string junit;
};

class CheckPasswords : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"quenlar-homolog", "quenlar-check", "gbasmsb"}) {
      ASSERT_TRUE(fs::exists(bin_dir() / name)) << name << " is not built in " << bin_dir();
    }
    const auto made =
        run_program({(bin_dir() / "quenlar-homolog").string(), "--make-certs", certs_.string()});
    ASSERT_EQ(made.exit_status, 0) << made.err;
  }

  // The check against url with the row's password for both passwords.
  CheckRun check(const std::string& url, const std::string& login, const std::string& password,
                 bool trusted = true) {
    const std::string tag = std::to_string(++runs_);
    const fs::path trace = dir_.path() / ("trace-" + tag + ".txt");
    const fs::path report = dir_.path() / ("report-" + tag + ".json");
    const fs::path junit = dir_.path() / ("junit-" + tag + ".xml");
    std::vector<std::string> argv;
    const std::string windows = windows_build();
    if (windows.empty()) {
      argv = {(bin_dir() / "quenlar-check").string()};
    } else {
      argv = {QUENLAR_WINE_RUN, windows + "/wine-prefix", windows + "/bin/quenlar-check.exe"};
    }
    const std::vector<std::string> options = {"--endpoint",       url,
                                              "--cnpj",           "11.222.333/0001-81",
                                              "--login-farmacia", login,
                                              "--senha-farmacia", password,
                                              "--cpf-vendedor",   "123.456.789-09",
                                              "--senha-vendedor", password,
                                              "--intervalo",      "0",
                                              "--trace",          check_path(trace),
                                              "--report",         check_path(report),
                                              "--junit",          check_path(junit)};
    argv.insert(argv.end(), options.begin(), options.end());
    if (trusted) argv.insert(argv.end(), {"--cacert", check_path(certs_ / "ca.pem")});
    CheckRun run;
    run.result = run_program(argv, {"XDG_CONFIG_HOME=" + (dir_.path() / "config").string()});
    run.result.out = without_carriage_returns(run.result.out);
    run.result.err = without_carriage_returns(run.result.err);
    run.lines = lines_of(run.result.out);
    if (fs::exists(trace)) run.trace = read_file(trace);
    if (fs::exists(report)) run.report = read_file(report);
    if (fs::exists(junit)) run.junit = read_file(junit);
    return run;
  }

  // Every output of a run holds the password in no form.
  static void expect_no_password(const CheckRun& run, const std::string& password) {
    const std::pair<const char*, const std::string*> outputs[] = {{"stdout", &run.result.out},
                                                                  {"stderr", &run.result.err},
                                                                  {"the trace", &run.trace},
                                                                  {"the JSON report", &run.report},
                                                                  {"the JUnit report", &run.junit}};
    for (const auto& [what, text] : outputs) expect_no_password_in(*text, password, what);
  }

  TempDir dir_;
  const fs::path certs_ = dir_.path() / "pki";
  int runs_ = 0;
};

TEST_F(CheckPasswords, OwnTextsStayAndWhatTheServerEchoesIsMaskedOrWithheld) {
  const std::string withheld(kWithheld);
  for (const std::string& password : kPasswords) {
    SCOPED_TRACE("password \"" + password + "\"");
    const fs::path kit_dir = dir_.path() / ("kit-" + std::to_string(runs_));
    fs::create_directories(kit_dir);
    const Kit kit(kit_dir, certs_, password);
    ASSERT_EQ(kit.problem(), "");

    // A whole run: the status texts as they are, the password fields masked in the trace.
    const CheckRun passed = check(kit.url(), "farmacia.demo", password);
    EXPECT_EQ(passed.result.exit_status, 0) << passed.result.out << passed.result.err;
    EXPECT_THAT(passed.lines, ElementsAreArray(kPassedRun));
    EXPECT_EQ(passed.result.err, "");
    EXPECT_THAT(passed.trace, HasSubstr(">********</senhaFarmacia>"));
    EXPECT_THAT(passed.trace, HasSubstr(">********</senhaVendedor>"));
    expect_no_password(passed, password);

    // A refusal that echoes the password: masked, or withheld when short.
    const std::string refusal =
        shown(refusal_of(password), password) + " - " + shown(kNotAuthorized, password);
    const CheckRun refused = check(kit.url(), "recusa", password);
    EXPECT_EQ(refused.result.exit_status, 1) << refused.result.out << refused.result.err;
    EXPECT_THAT(refused.lines,
                ElementsAre("Enviando Solicitação", refusal, "Solicitação Reprovada"));
    ASSERT_TRUE(json::accept(refused.report)) << refused.report;
    const json refused_report = json::parse(refused.report);
    EXPECT_EQ(refused_report["phases"][0]["message"], refusal);
    EXPECT_EQ(refused_report["phases"][0]["status"], shown("99S", password));
    EXPECT_THAT(refused.junit,
                HasSubstr(is_short(password) ? withheld : "Senha ******** recusada"));
    EXPECT_THAT(refused.trace, HasSubstr(">********</senhaVendedor>"));
    EXPECT_THAT(refused.trace,
                HasSubstr(is_short(password) ? withheld : "Senha ******** recusada"));
    expect_no_password(refused, password);

    // A fault that echoes the password: the error display's full stop is the program's own.
    const std::string fault_text = fault_of(password);
    const std::string fault = shown(fault_text, password) +
                              (static_cast<unsigned char>(fault_text.back()) > 46 ? "." : "");
    const CheckRun faulted = check(kit.url(), "falha", password);
    EXPECT_EQ(faulted.result.exit_status, 2) << faulted.result.out << faulted.result.err;
    EXPECT_THAT(faulted.lines, ElementsAre("Enviando Solicitação", fault));
    ASSERT_TRUE(json::accept(faulted.report)) << faulted.report;
    EXPECT_EQ(json::parse(faulted.report)["error"], fault);
    expect_no_password(faulted, password);

    // A fixed error text: byte for byte as without a password.
    const CheckRun untrusted = check(kit.url(), "farmacia.demo", password, false);
    EXPECT_EQ(untrusted.result.exit_status, 2) << untrusted.result.out << untrusted.result.err;
    EXPECT_THAT(untrusted.lines,
                ElementsAre("Enviando Solicitação", "Server Certificate not accepted."));
    ASSERT_TRUE(json::accept(untrusted.report)) << untrusted.report;
    EXPECT_EQ(json::parse(untrusted.report)["error"], "Server Certificate not accepted.");
    expect_no_password(untrusted, password);

    // The kit's journal: the request fields masked by name, the echoes as above.
    const json calls = kit.calls(certs_ / "ca.pem");
    ASSERT_EQ(calls.size(), 6u) << calls.dump();
    std::string journal;
    for (const json& call : calls) {
      const std::string request = call["request"].get<std::string>();
      EXPECT_THAT(request, HasSubstr(">********</senhaFarmacia>"));
      EXPECT_THAT(request, HasSubstr(">********</senhaVendedor>"));
      journal += request + "\n" + call["reply"].get<std::string>() + "\n";
    }
    EXPECT_THAT(journal, HasSubstr(is_short(password) ? withheld : "Senha ******** recusada"));
    expect_no_password_in(journal, password, "the kit's journal");
  }
}

}  // namespace
}  // namespace quenlar::testing
