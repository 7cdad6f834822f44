// quenlar-check against quenlar-homolog over HTTPS, both run as the built
// programs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/child_process.h"

namespace quenlar::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kSenhaFarmacia = "demo-farmacia";
constexpr const char* kSenhaVendedor = "demo-vendedor";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A substitute service on a free loopback port, with its own CA.
class Homolog {
 public:
  explicit Homolog(const fs::path& dir, const std::vector<std::string>& extra_args = {}) {
    const auto made =
        run_program({(bin_dir() / "quenlar-homolog").string(), "--make-certs", dir.string()});
    if (made.exit_status != 0) {
      problem_ = "--make-certs failed: " + made.err;
      return;
    }
    std::vector<std::string> argv = {(bin_dir() / "quenlar-homolog").string(),
                                     "--port",
                                     "0",
                                     "--cert",
                                     (dir / "server.pem").string(),
                                     "--key",
                                     (dir / "server.key").string()};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    err_file_ = dir / "homolog.err";
    program_ = std::make_unique<BackgroundProgram>(argv, dir / "homolog.out", err_file_);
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
  void stop() { program_->stop(); }

 private:
  std::unique_ptr<BackgroundProgram> program_;
  fs::path err_file_;
  std::string url_;
  std::string ca_;
  std::string problem_;
};

class CheckAgainstHomolog : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"quenlar-check", "quenlar-homolog", "gbasmsb"}) {
      if (!fs::exists(bin_dir() / name)) {
        GTEST_SKIP() << name << " is not built in " << bin_dir();
      }
    }
  }

  // Starts the service; a failed start fails the test.
  void start_homolog(const std::vector<std::string>& extra_args = {}) {
    homolog_ = std::make_unique<Homolog>(dir_.path(), extra_args);
    ASSERT_EQ(homolog_->problem(), "");
  }

  // The check with the demo credentials, any of them replaced or added to by `extra`.
  ProgramResult check(const std::vector<std::string>& extra = {},
                      const fs::path& program = bin_dir() / "quenlar-check") {
    std::vector<std::string> argv = {program.string(),
                                     "--endpoint",
                                     homolog_->url(),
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
    argv.insert(argv.end(), extra.begin(), extra.end());
    // Keeps the user's configuration folder out of the run.
    return run_program(argv, {"XDG_CONFIG_HOME=" + (dir_.path() / "config").string()});
  }

  TempDir dir_;
  std::unique_ptr<Homolog> homolog_;
};

const std::vector<std::string> kPassedRun = {
    "Enviando Solicitação", "Solicitação Aprovada",
    "Autorização Aprovada", "Confirmação da Autorização Aprovada",
    "Extorno Aprovado",     "Teste realizado com sucesso!!!",
};

TEST_F(CheckAgainstHomolog, PassesAllFourPhases) {
  start_homolog();
  const auto result = check();
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_THAT(lines_of(result.out), ElementsAreArray(kPassedRun));
  EXPECT_EQ(result.err, "");
}

TEST_F(CheckAgainstHomolog, EveryPatientAndMedicinePassesWithTheTime) {
  start_homolog();
  for (int n = 2; n <= 5; ++n) {
    const auto result =
        check({"--paciente", std::to_string(n), "--medicamento", std::to_string(6 - n), "--hora"});
    EXPECT_EQ(result.exit_status, 0) << "choice " << n << ": " << result.out << result.err;
  }
}

TEST_F(CheckAgainstHomolog, CountsDownBetweenPhases) {
  start_homolog();
  const auto result = check({"--intervalo", "2"});
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  const std::string one = "Aguardando 1 segundos para a próxima fase...";
  const std::string zero = "Aguardando 0 segundos para a próxima fase...";
  EXPECT_THAT(lines_of(result.out),
              ElementsAre(kPassedRun[0], kPassedRun[1], one, zero, kPassedRun[2], one, zero,
                          kPassedRun[3], one, zero, kPassedRun[4], kPassedRun[5]));
}

// Every refusal is shown as the service's message, then the failure text.
TEST_F(CheckAgainstHomolog, WrongPasswordIsRefused) {
  start_homolog();
  const auto result = check({"--senha-vendedor", "not-the-password"});
  EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
  const auto lines = lines_of(result.out);
  ASSERT_EQ(lines.size(), 3u) << result.out;
  EXPECT_EQ(lines[0], "Enviando Solicitação");
  EXPECT_THAT(lines[1], HasSubstr(" - "));
  EXPECT_GT(lines[1].size(), 3u);
  EXPECT_EQ(lines[2], "Solicitação Reprovada");
  EXPECT_THAT(result.out + result.err, Not(HasSubstr("not-the-password")));
}

TEST_F(CheckAgainstHomolog, UnknownMedicineIsRefused) {
  // The service started without the window's third medicine.
  start_homolog({"--without-medicine", "7898331960390"});
  const auto result = check({"--medicamento", "3"});
  EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
  const auto lines = lines_of(result.out);
  ASSERT_EQ(lines.size(), 3u) << result.out;
  EXPECT_THAT(lines[1], HasSubstr(" - "));
  EXPECT_EQ(lines[2], "Solicitação Reprovada");
}

TEST_F(CheckAgainstHomolog, StationToolThatPrintsNothingIsRefused) {
  start_homolog();
  const fs::path folder = dir_.path() / "station with blank";
  fs::create_directories(folder);
  fs::copy_file(bin_dir() / "quenlar-check", folder / "quenlar-check");
  {
    std::ofstream tool(folder / "gbasmsb");
    tool << "#!/bin/sh\nexit 0\n";
  }
  fs::permissions(folder / "gbasmsb", fs::perms::owner_all);

  const auto result = check({}, folder / "quenlar-check");
  EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
  const auto lines = lines_of(result.out);
  ASSERT_EQ(lines.size(), 3u) << result.out;
  EXPECT_THAT(lines[1], HasSubstr(" - "));
  EXPECT_EQ(lines[2], "Solicitação Reprovada");
}

TEST_F(CheckAgainstHomolog, StoppedServiceIsAnError) {
  start_homolog();
  homolog_->stop();
  const auto result = check();
  EXPECT_EQ(result.exit_status, 2) << result.out << result.err;
  const auto lines = lines_of(result.out);
  ASSERT_EQ(lines.size(), 2u) << result.out;
  EXPECT_EQ(lines[0], "Enviando Solicitação");
  EXPECT_THAT(lines[1], HasSubstr("Error sending data"));
}

TEST_F(CheckAgainstHomolog, TraceHoldsNoPassword) {
  start_homolog();
  const fs::path trace = dir_.path() / "trace.txt";
  const auto result = check({"--trace", trace.string()});
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;

  struct stat info {};
  ASSERT_EQ(::stat(trace.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string text = read_file(trace);
  for (const std::string operation :
       {"executarSolicitacao", "confirmarAutorizacao", "confirmarRecebimento", "executarEstorno"}) {
    EXPECT_THAT(text, HasSubstr(operation + "Response")) << "reply of " << operation;
  }
  EXPECT_THAT(text, HasSubstr("POST "));
  EXPECT_THAT(text, HasSubstr(">********</senhaFarmacia>"));
  EXPECT_THAT(text, HasSubstr(">********</senhaVendedor>"));
  for (const std::string secret : {kSenhaFarmacia, kSenhaVendedor}) {
    EXPECT_THAT(text, Not(HasSubstr(secret)));
    EXPECT_THAT(result.out + result.err, Not(HasSubstr(secret)));
  }
}

TEST(CheckProgramTest, BadOptionGetsUsageAndStatusTwo) {
  const auto program = bin_dir() / "quenlar-check";
  if (!fs::exists(program)) GTEST_SKIP() << "quenlar-check is not built in " << bin_dir();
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
