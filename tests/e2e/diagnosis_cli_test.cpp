// quenlar-check --diagnostico as the built program: its command line, its
// exit status, its reports, and the kit's two rows of the table of faults
// (everything passing, credentials refused).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/check_main.h"
#include "tests/e2e/child_process.h"

namespace quenlar::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The kit accepts these two together with the login and CPF that diagnose() passes.
// EverythingPasses also searches the written reports for them, so neither may equal something a
// report can rightly hold: the login is farmacia.demo, which a search for demo-farmacia does not
// match.
constexpr const char* kSenhaFarmacia = "demo-farmacia";
constexpr const char* kSenhaVendedor = "demo-vendedor";

// Calls run_check in this process with string streams, so it needs neither the fixture nor the
// kit.
TEST(DiagnosisCommandLine, RunOnlyOptionsAreBadUsageNamingTheOption) {
  struct Row {
    std::vector<std::string_view> args;
    const char* option;
  };
  // The rows put the option before and after --diagnostico, with its value apart or joined by an
  // equals sign. --hora stands last with nothing after it, and still the clash is what must be
  // named.
  const Row rows[] = {
      {{"--diagnostico", "--paciente", "2"}, "--paciente"},
      {{"--medicamento=3", "--diagnostico"}, "--medicamento"},
      {{"--diagnostico", "--hora"}, "--hora"},
      {{"--diagnostico", "--intervalo", "0"}, "--intervalo"},
      {{"--diagnostico", "--trace", "t.txt"}, "--trace"},
  };
  for (const Row& row : rows) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(run_check(row.args, out, err), 2) << row.option;
    // Only the start of the error text is fixed; whatever follows the first line may change
    // freely.
    EXPECT_THAT(err.str(), ::testing::StartsWith("quenlar-check: " + std::string(row.option) +
                                                 " does not go with --diagnostico\n"));
    EXPECT_EQ(out.str(), "");
  }
}

// The substitute service on a free loopback port, with its own CA.
class Kit {
 public:
  // A failed step leaves its reason in problem_ and returns early with url_ and ca_ empty, so a
  // caller must check problem() before using either.
  explicit Kit(const fs::path& dir) {
    // Nothing here creates dir beforehand, so the program is relied on to make it; the kit's
    // output files below go into the same folder.
    const auto made =
        run_program({(bin_dir() / "quenlar-homolog").string(), "--make-certs", dir.string()});
    if (made.exit_status != 0) {
      problem_ = "--make-certs failed: " + made.err;
      return;
    }
    // Port 0 lets the system pick a free port, so the address is known only from the line the kit
    // prints.
    program_ = std::make_unique<BackgroundProgram>(
        std::vector<std::string>{(bin_dir() / "quenlar-homolog").string(), "--port", "0", "--cert",
                                 (dir / "server.pem").string(), "--key",
                                 (dir / "server.key").string()},
        dir / "kit.out", dir / "kit.err");
    // A kit that ends early or stays silent for 20 seconds gives no line, and its standard error
    // then becomes the problem text.
    const auto line = program_->first_line(std::chrono::seconds(20));
    const std::string prefix = "quenlar-homolog: listening on ";
    if (!line || !line->starts_with(prefix)) {
      problem_ = "no address line; stderr: " + read_file(dir / "kit.err");
      return;
    }
    url_ = line->substr(prefix.size());
    ca_ = (dir / "ca.pem").string();
  }
  const std::string& url() const { return url_; }
  const std::string& ca() const { return ca_; }
  const std::string& problem() const { return problem_; }

 private:
  // Owns the running kit: destroying the Kit stops the process. It stays null when the
  // certificates could not be made.
  std::unique_ptr<BackgroundProgram> program_;
  std::string url_;
  std::string ca_;
  std::string problem_;
};

class DiagnosisAgainstKit : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"quenlar-check", "quenlar-homolog", "gbasmsb"}) {
      ASSERT_TRUE(fs::exists(bin_dir() / name)) << name << " is not built in " << bin_dir();
    }
    // The check in a folder of its own, beside a station tool and no Quenlar.ini.
    program_ = dir_.path() / "bin";
    fs::create_directories(program_);
    // quenlar-homolog is not copied, since Kit starts it straight from bin_dir().
    for (const char* name : {"quenlar-check", "gbasmsb"}) {
      fs::copy_file(bin_dir() / name, program_ / name);
    }
    // No proxy of the machine's own stands between the check and the kit.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(name);
    }
    kit_ = std::make_unique<Kit>(dir_.path() / "kit");
    // Comparing with the empty string, rather than testing for it, makes a failure print the
    // reason itself. A fatal failure here also keeps the test body from running without a kit.
    ASSERT_EQ(kit_->problem(), "");
  }

  // Runs the copied check against the kit with everything right except, if the test so wishes, the
  // pharmacy password; extra options go at the end.
  ProgramResult diagnose(const std::string& senha_farmacia,
                         const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {(program_ / "quenlar-check").string(),
                                     "--diagnostico",
                                     "--endpoint",
                                     kit_->url(),
                                     "--cacert",
                                     kit_->ca(),
                                     "--cnpj",
                                     "11.222.333/0001-81",
                                     "--login-farmacia",
                                     "farmacia.demo",
                                     "--senha-farmacia",
                                     senha_farmacia,
                                     "--cpf-vendedor",
                                     "123.456.789-09",
                                     "--senha-vendedor",
                                     kSenhaVendedor};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // The user's configuration folder is moved under the temporary one, so that settings of
    // whoever runs the test do not enter the result.
    return run_program(argv, {"XDG_CONFIG_HOME=" + (dir_.path() / "config").string()});
  }

  // Must stay declared before kit_: members are destroyed in reverse order, so the kit is stopped
  // before the folder holding its certificates and output files is removed.
  TempDir dir_;
  fs::path program_;
  std::unique_ptr<Kit> kit_;
};

// Gives a null value when no entry has that id. Indexing that result by a name yields null again,
// so the comparisons fail in the ordinary way; converting it to a number, as for the station's
// duration, throws.
nlohmann::json layer(const nlohmann::json& report, const std::string& id) {
  for (const auto& entry : report["diagnosis"]) {
    if (entry["layer"] == id) return entry;
  }
  return {};
}

TEST_F(DiagnosisAgainstKit, EverythingPasses) {
  const fs::path json = dir_.path() / "diagnosis.json";
  const fs::path junit = dir_.path() / "diagnosis.xml";
  const ProgramResult result =
      diagnose(kSenhaFarmacia, {"--report", json.string(), "--junit", junit.string()});
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_THAT(result.out, ::testing::StartsWith("Diagnóstico da conexão com " + kit_->url()));
  EXPECT_THAT(result.out, HasSubstr("[ok] credenciais: pesquisarAutorizacoes aceito: 00P"));
  EXPECT_THAT(result.out, HasSubstr("\nResultado: nenhuma falha"));
  EXPECT_THAT(result.out, Not(HasSubstr("[falha]")));

  const nlohmann::json report = nlohmann::json::parse(read_file(json));
  ASSERT_EQ(report["diagnosis"].size(), 11u);
  EXPECT_EQ(report["exit_status"], 0);
  // Rules out two statuses instead of demanding one, so a layer with some other status still
  // passes.
  for (const auto& entry : report["diagnosis"]) {
    EXPECT_NE(entry["status"], "failure") << entry.dump();
    EXPECT_NE(entry["status"], "skipped") << entry.dump();
  }
  EXPECT_EQ(layer(report, "tls")["tls_version"], "TLSv1.3");
  EXPECT_FALSE(layer(report, "tls")["certificates"].empty());
  EXPECT_EQ(layer(report, "http")["http_status"], 200);
  EXPECT_EQ(layer(report, "dns")["addresses"], nlohmann::json::array({"127.0.0.1"}));

  // The figure of the speed goal: the whole, less the station tool's own time.
  const long total = report["duration_ms"];
  const long station = layer(report, "station")["duration_ms"];
  // The times are printed and not checked, so a slow machine cannot fail the test.
  std::cout << "diagnosis against the kit: " << total << " ms, station tool " << station
            << " ms, the rest " << (total - station) << " ms\n";

  for (const fs::path& file : {json, junit}) {
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask keeps the permission bits alone: read and write for the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
    const std::string text = read_file(file);
    EXPECT_THAT(text, Not(HasSubstr(kSenhaFarmacia)));
    EXPECT_THAT(text, Not(HasSubstr(kSenhaVendedor)));
  }
  EXPECT_THAT(read_file(junit), HasSubstr("<testcase classname=\"quenlar-check.diagnostico\" "
                                          "name=\"credentials\""));
}

TEST_F(DiagnosisAgainstKit, CredentialsRefused) {
  // Only the pharmacy password is wrong, so the single failure counted below must be the
  // credentials layer.
  const ProgramResult result = diagnose("senha-errada");
  EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("[falha] credenciais: pesquisarAutorizacoes recusado: 02P"));
  EXPECT_THAT(result.out, HasSubstr("    O que fazer: o serviço recusou o login ou a senha"));
  EXPECT_THAT(result.out, HasSubstr("\nResultado: 1 falha"));
  // A refused password must stay out of the output just like a good one.
  EXPECT_THAT(result.out, Not(HasSubstr("senha-errada")));
}

TEST_F(DiagnosisAgainstKit, ReportThroughALinkIsRefused) {
  const fs::path target = dir_.path() / "elsewhere.json";
  const fs::path link = dir_.path() / "link.json";
  // The link is made without its target existing, so finding the target afterwards would prove
  // that the report was written through it.
  fs::create_symlink(target, link);
  const ProgramResult result = diagnose(kSenhaFarmacia, {"--report", link.string()});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_THAT(result.err, HasSubstr("cannot write the report file " + link.string() +
                                    ": it is a symbolic link"));
  // Empty output shows that the refusal comes before any of the diagnosis is printed.
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace quenlar::testing
