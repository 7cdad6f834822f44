// The program's command line and its title.
#include <gtest/gtest.h>

#include <QString>
#include <string>
#include <vector>

#include "app/start_options.h"
#include "console/window/application_title.h"

namespace quenlar {
namespace {

// Checks three functions without a window: the parser of the command line, the plain-HTTP warning
// built from its result, and the title derived from the program's path. Each test walks a table of
// inputs and expected results. A refusal travels in the parsed options as an error text, so an
// empty error is what marks a command line as taken.
struct OptionsCase {
  std::vector<std::string> arguments;
  std::string url;
  std::string ca_file;
  // Empty for a command line that is taken. For a refused one it is the exact message, and url and
  // ca_file are not compared.
  std::string error;
};

TEST(StartOptions, TakesTheSettingsAndRefusesAnythingElse) {
  // An option name is not accepted as another option's value: in "--endpoint --cacert ca.pem" the
  // endpoint counts as missing. An empty value counts as missing too, in both the separate and the
  // "=" form.
  const std::vector<OptionsCase> cases{
      // Taken.
      {{}, "", "", ""},
      {{"--endpoint", "https://127.0.0.1:8443/x"}, "https://127.0.0.1:8443/x", "", ""},
      {{"--cacert", "/tmp/ca.pem"}, "", "/tmp/ca.pem", ""},
      {{"--cacert", "ca.pem", "--endpoint", "https://h/"}, "https://h/", "ca.pem", ""},
      // The value after "=", as in quenlar-check.
      {{"--endpoint=https://h/"}, "https://h/", "", ""},
      // Refused.
      {{"--endpoint"}, "", "", "--endpoint needs a value"},
      {{"--endpoint", ""}, "", "", "--endpoint needs a value"},
      {{"--endpoint", "--cacert", "ca.pem"}, "", "", "--endpoint needs a value"},
      // Given twice: the last value, as in quenlar-check.
      {{"--endpoint", "a", "--endpoint", "b"}, "b", "", ""},
      {{"--cacert", "a", "--cacert", "b"}, "", "b", ""},
      {{"--endpoint="}, "", "", "--endpoint needs a value"},
      {{"--endpoint", "a", "--wsdl", "b"}, "", "", "--endpoint and --wsdl do not go together"},
      {{"-platform", "offscreen"}, "", "", "unknown option '-platform'"},
      {{"https://h/"}, "", "", "unexpected argument 'https://h/'"},
      // The address rules of quenlar-check.
      {{"--endpoint", "https://farmacia:s3cr3t@h/"},
       "",
       "",
       "--endpoint takes an address without a user name or password"},
      {{"--wsdl", "https://farmacia@h/?wsdl"},
       "",
       "",
       "--wsdl takes an address without a user name or password"},
      {{"--wsdl", "--endpoint", "https://h/"}, "", "", "--wsdl needs a value"},
  };
  for (const OptionsCase& c : cases) {
    const StartOptions options = parse_start_options(c.arguments);
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    EXPECT_EQ(options.error, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(options.client.endpoint, c.url);
      EXPECT_EQ(options.client.ca_file, c.ca_file);
    }
  }
}

// The plain-HTTP warning both windows show once at start-up.
TEST(StartOptions, WarnsAboutPlainHttpAwayFromTheLoopback) {
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"--endpoint", "http://farmacia.example/svc"}, true},
      {{"--wsdl", "http://192.0.2.10:9443/svc?wsdl"}, true},
      {{"--endpoint", "https://farmacia.example/svc"}, false},
      {{"--endpoint", "http://127.0.0.1:8080/svc"}, false},
      {{}, false},
  };
  for (const auto& [arguments, warned] : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const std::string warning = start_warning(parse_start_options(arguments));
    EXPECT_EQ(!warning.empty(), warned) << warning;
    // The warning has to quote the address, which is the second argument. A row expecting a
    // warning therefore needs two arguments; the empty row never gets here.
    if (warned) EXPECT_NE(warning.find(arguments[1]), std::string::npos);
  }
}

TEST(ApplicationTitle, NameUpToItsFirstFullStopWithTheRestInLowerCase) {
  // "/opt/Quenlar.v2.bin" loses its folder, then everything from the first full stop on. The first
  // letter keeps its case, so "quenlar" is not capitalised, and lowering covers accented letters
  // as well. A name that begins with a full stop leaves nothing.
  const std::vector<std::pair<QString, QString>> cases{
      {"/work/build/bin/Quenlar", "Quenlar"},
      {"C:/Programas/QUENLAR.EXE", "Quenlar"},
      {"quenlar", "quenlar"},
      {"/opt/Quenlar.v2.bin", "Quenlar"},
      {"/opt/ÉTUDE-Ç", "Étude-ç"},
      {"/opt/.hidden", ""},
      {"", ""},
  };
  for (const auto& [path, title] : cases) {
    // Compared as std::string so that a failure prints readable text.
    EXPECT_EQ(application_title(path).toStdString(), title.toStdString()) << path.toStdString();
  }
}

}  // namespace
}  // namespace quenlar
