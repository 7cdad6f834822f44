// The settings file against a writer killed at any moment: after each kill the
// file is the whole old one or the whole new one, never a mix or a torn tail.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "store/profile.h"

namespace quenlar {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSection = "DadosSolicitacao";
constexpr const char* kKeys[] = {"CNPJ", "LoginFarmacia", "SenhaFarmacia", "LoginVendedor",
                                 "SenhaVendedor"};
// Large enough that one write takes several system calls and a noticeable fsync.
constexpr std::size_t kValueSize = 64 * 1024;

// The entries of write number generation: a small key naming it, then the five
// keys, each a long value that also names it.
std::vector<profile::Entry> entries_of(long generation) {
  const std::string tag = std::to_string(generation);
  std::vector<profile::Entry> entries{{"Generation", tag}};
  for (const char* key : kKeys) {
    static const std::string filler = [] {
      std::string text(kValueSize, 'a');
      for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
      return text;
    }();
    std::string value = std::string(key) + "-" + tag + "-";
    value += filler.substr(0, kValueSize - value.size());
    entries.push_back({key, value});
  }
  return entries;
}

// The bytes the file holds after write number generation, whatever came before.
std::string bytes_of(long generation) {
  return profile::write_strings({}, kSection, entries_of(generation));
}

class SettingsKill : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("quenlar-kill-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    path_ = (folder_ / "Quenlar.ini").string();
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Starts a child that writes generations first, first + 1, ... until killed.
  pid_t start_writer(long first) const {
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (long g = first;; ++g) {
        try {
          profile::write_file_strings(path_, kSection, entries_of(g));
        } catch (...) {
          ::_exit(3);
        }
      }
    }
    return pid;
  }

  fs::path folder_;
  std::string path_;
};

TEST_F(SettingsKill, FileIsWholeOldOrWholeNewAfterEveryKill) {
  // How long one write takes here, fsync included, on a file of its own.
  const auto started = std::chrono::steady_clock::now();
  profile::write_file_strings((folder_ / "probe.ini").string(), kSection, entries_of(0));
  const auto one_write = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  fs::remove(folder_ / "probe.ini");

  constexpr int kRounds = 40;
  long last_seen = 0;  // 0: no write has completed yet
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t child = start_writer(last_seen + 1);
    ASSERT_GT(child, 0);
    // Kill moments spread over three writes' time, so that some fall before
    // the first write ends and the others anywhere in a later one.
    std::this_thread::sleep_for(one_write * 3 * ((round * 17) % kRounds) / kRounds);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own, status " << status;

    const std::string bytes = profile::load_file(path_);
    if (bytes.empty()) {
      ASSERT_EQ(last_seen, 0) << "a file that was there is gone";
      continue;
    }
    const std::string tag = profile::read_string(bytes, kSection, "Generation");
    char* end = nullptr;
    const long generation = std::strtol(tag.c_str(), &end, 10);
    ASSERT_TRUE(!tag.empty() && *end == '\0') << "no generation in the file: '" << tag << "'";
    ASSERT_GE(generation, last_seen) << "the file went back to an older write";
    ASSERT_TRUE(bytes == bytes_of(generation)) << "write " << generation << " is not whole";
    last_seen = generation;
  }
  EXPECT_GT(last_seen, 0) << "no write ever completed; the kills came too early";

  // What a killed writer leaves behind is its temporary file: never under the
  // settings file's name, and readable by the user alone, as it holds the fields.
  for (const auto& entry : fs::directory_iterator(folder_)) {
    if (entry.path() == fs::path(path_)) continue;
    EXPECT_EQ(entry.path().filename().string().rfind("Quenlar.ini.", 0), 0u) << entry.path();
    struct stat info {};
    ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u) << entry.path() << " is open to others";
  }
}

}  // namespace
}  // namespace quenlar
