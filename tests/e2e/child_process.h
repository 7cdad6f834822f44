// Running the project's programs as child processes from a test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quenlar::testing {

struct ProgramResult {
  int exit_status = -1;  // -1 when it did not end by itself in time
  std::string out;
  std::string err;
};

// Runs argv to its end (killed after `limit`), with the given extra
// environment entries ("NAME=value"), capturing both streams.
ProgramResult run_program(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env = {},
                          std::chrono::seconds limit = std::chrono::seconds(120));

// A program left running in the background, its output streams going to
// files; ended with SIGTERM (then SIGKILL) when stopped or destroyed.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::vector<std::string>& argv, const std::filesystem::path& out_file,
                    const std::filesystem::path& err_file);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // The first whole line of its standard output, once it is there; none when
  // the program ends or `limit` passes first.
  std::optional<std::string> first_line(std::chrono::milliseconds limit);
  void stop();
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  std::filesystem::path out_file_;
};

// The folder the project's programs were built into (QUENLAR_BIN_DIR).
std::filesystem::path bin_dir();

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

}  // namespace quenlar::testing
