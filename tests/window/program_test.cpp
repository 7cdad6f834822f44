// The program as started from a shell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/start_options.h"

namespace quenlar {
namespace {

// Starts the built program as a child process and checks what can be seen from outside: exit
// status, error text and the limits in /proc. Both tests need QUENLAR_BIN_DIR to name the folder
// with the binary and stop at once without it. The first goes through the shell and collects
// stderr in a temporary file, which it removes before comparing. The second forks and execs
// itself, because it needs the pid of the running program.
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
  EXPECT_EQ(text.str(), "Quenlar: unknown option '--verbose'\n" + start_usage_text());
}

// The program's first step at start-up: a core-file limit of 0, whatever the
// limit it was started with.
TEST(StartOptions, TheProgramRunsWithoutCoreFiles) {
  const char* bin_dir = std::getenv("QUENLAR_BIN_DIR");
  ASSERT_NE(bin_dir, nullptr);
  const std::string program = std::string(bin_dir) + "/Quenlar";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Soft and hard limit start at 1048576, so a later reading of "0 0" can only come from the
    // program itself.
    const rlimit some{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_CORE, &some);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // "Max core file size  SOFT  HARD  bytes" in the running program's limits.
  const auto core_limits = [pid] {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Max core file size", 0) != 0) continue;
      // The label is 18 characters long; what follows it starts with the two limits.
      std::istringstream fields(line.substr(18));
      std::string soft;
      std::string hard;
      fields >> soft >> hard;
      return soft + " " + hard;
    }
    return std::string();
  };
  std::string limits;
  // Polls up to 1000 times at 10 ms, about ten seconds, since the child needs time to exec and
  // lower its limit.
  for (int i = 0; i < 1000 && limits != "0 0"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    limits = core_limits();
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(limits, "0 0");
}

}  // namespace
}  // namespace quenlar
