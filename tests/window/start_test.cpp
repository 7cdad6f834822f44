// The program's command line and its title.
#include <gtest/gtest.h>

#include <QString>
#include <string>
#include <vector>

#include "app/start_options.h"
#include "console/window/application_title.h"

namespace quenlar {
namespace {

struct OptionsCase {
  std::vector<std::string> arguments;
  std::string url;
  std::string ca_file;
  std::string error;
};

TEST(StartOptions, TakesTheSettingsAndRefusesAnythingElse) {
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
      {{"--endpoint", "a", "--endpoint", "b"}, "", "", "--endpoint given twice"},
      {{"--cacert", "a", "--cacert", "b"}, "", "", "--cacert given twice"},
      {{"--endpoint="}, "", "", "--endpoint needs a value"},
      {{"--endpoint", "a", "--wsdl", "b"}, "", "", "--endpoint and --wsdl do not go together"},
      {{"-platform", "offscreen"}, "", "", "unknown option '-platform'"},
      {{"https://h/"}, "", "", "unexpected argument 'https://h/'"},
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

TEST(ApplicationTitle, NameUpToItsFirstFullStopWithTheRestInLowerCase) {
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
    EXPECT_EQ(application_title(path).toStdString(), title.toStdString()) << path.toStdString();
  }
}

}  // namespace
}  // namespace quenlar
