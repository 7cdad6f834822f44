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
#include "console/saved_fields.h"
#include "tests/e2e/child_process.h"

namespace quenlar {
namespace {

using ::testing::HasSubstr;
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
                             "t.txt"});
  EXPECT_EQ(all.endpoint, "https://127.0.0.1:8443/x");
  EXPECT_EQ(all.cacert, "ca.pem");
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
}

TEST(CheckOptionsTest, HelpAndVersion) {
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(parse_check_options({"--paciente", "2", "--help"})));
  EXPECT_TRUE(std::holds_alternative<ShowVersion>(parse_check_options({"--version"})));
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
      {{"-h"}, "unknown option '-h'"},
      {{"extra"}, "unexpected argument 'extra'"},
  };
  for (const auto& c : cases) {
    const auto result = parse_check_options(c.args);
    const auto* error = std::get_if<UsageError>(&result);
    ASSERT_NE(error, nullptr) << c.message;
    EXPECT_EQ(error->message, c.message);
  }
}

TEST(CheckOptionsTest, BadUsageExitsTwoWithUsageOnTheErrorStream) {
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(run_check({"--paciente", "9"}, out, err), 2);
  EXPECT_EQ(out.str(), "");
  EXPECT_THAT(err.str(), StartsWith("quenlar-check: --paciente"));
  EXPECT_THAT(err.str(), HasSubstr("usage: quenlar-check [options]\n"));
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

TEST(MaskPasswordsTest, HidesBothPasswordsWhateverTheirForm) {
  struct Case {
    std::string body;
    std::string masked;
  };
  const Case cases[] = {
      // Plain and with a type attribute.
      {"<senhaFarmacia>abc</senhaFarmacia>", "<senhaFarmacia>********</senhaFarmacia>"},
      {R"(<senhaVendedor xsi:type="xsd:string">a long password</senhaVendedor>)",
       R"(<senhaVendedor xsi:type="xsd:string">********</senhaVendedor>)"},
      // A '>' inside an attribute value does not end the tag.
      {R"(<senhaFarmacia note="a>b">x</senhaFarmacia>)",
       R"(<senhaFarmacia note="a>b">********</senhaFarmacia>)"},
      // Prefixed names, escaped content, CDATA holding what looks like an end tag.
      {"<ns1:senhaFarmacia>&lt;p&amp;w&gt;</ns1:senhaFarmacia>",
       "<ns1:senhaFarmacia>********</ns1:senhaFarmacia>"},
      {"<senhaVendedor><![CDATA[a</senhaVendedor>b]]></senhaVendedor >",
       "<senhaVendedor>********</senhaVendedor >"},
      // Empty content gets the same mask; an empty element stays as it is.
      {"<senhaFarmacia></senhaFarmacia>", "<senhaFarmacia>********</senhaFarmacia>"},
      {R"(<senhaFarmacia xsi:nil="true"/><b>1</b>)", R"(<senhaFarmacia xsi:nil="true"/><b>1</b>)"},
      // Other elements, look-alike names and both in one document.
      {"<senhaFarmaciaX>k</senhaFarmaciaX><usuarioFarmacia>u</usuarioFarmacia>",
       "<senhaFarmaciaX>k</senhaFarmaciaX><usuarioFarmacia>u</usuarioFarmacia>"},
      {"<m><senhaFarmacia>p1</senhaFarmacia><senhaVendedor>p2</senhaVendedor></m>",
       "<m><senhaFarmacia>********</senhaFarmacia><senhaVendedor>********</senhaVendedor></m>"},
      // Left open: nothing after the start tag is kept.
      {"<a/><senhaFarmacia>secret and more", "<a/><senhaFarmacia>********"},
      {"<a/><senhaFarmacia x='secret", "<a/><senhaFarmacia********"},
      {"no markup at all", "no markup at all"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_passwords(c.body), c.masked) << c.body;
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
