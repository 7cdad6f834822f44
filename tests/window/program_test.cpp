// The program as started from a shell.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/start_options.h"

namespace quenlar {
namespace {

TEST(StartOptions, TheProgramRefusesOtherArgumentsWithItsUsage) {
  const char* bin_dir = std::getenv("QUENLAR_BIN_DIR");
  ASSERT_NE(bin_dir, nullptr);
  const auto err = std::filesystem::temp_directory_path() / "quenlar_window_start_test.err";
  const std::string command =
      std::string("'") + bin_dir + "/Quenlar' --verbose 2>'" + err.string() + "' >/dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  std::ostringstream text;
  text << std::ifstream(err).rdbuf();
  std::filesystem::remove(err);
  EXPECT_EQ(text.str(), "Quenlar: unknown option '--verbose'\n" + std::string(kStartUsage));
}

}  // namespace
}  // namespace quenlar
