// Running the station tool: posix_spawn with an argument vector, no shell.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "common/utf8.h"
#include "station/program_folder.h"
#include "station/run_tool.h"
#include "station/station_dna.h"

extern char** environ;

namespace quenlar {

namespace {

using run_tool::Clock;

class SpawnFileActions {
 public:
  SpawnFileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  ~SpawnFileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }

  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = posix_spawnattr_init(&attributes_) == 0; }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attributes_);
  }

  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  bool ok_ = false;
};

// A started tool, leader of its own process group. Whatever road leaves the
// scope, the group is ended and the tool reaped.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (!reaped_) {
      kill_group();
      reap(0);
    }
  }

  // Ends the tool and everything it started.
  void kill_group() {
    if (!reaped_) ::kill(-pid_, SIGKILL);
  }

  // Waits for the tool's end until deadline; ends it there.
  void wait_until(Clock::time_point deadline) {
    while (!reaped_ && Clock::now() < deadline) {
      if (!reap(WNOHANG)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!reaped_) {
      kill_group();
      reap(0);
    }
  }

 private:
  bool reap(int options) {
    for (;;) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, options);
      if (r == pid_ || (r < 0 && errno != EINTR)) {
        reaped_ = true;
        return true;
      }
      if (r == 0) return false;
    }
  }

  pid_t pid_;
  bool reaped_ = false;
};

// Moves fd above the standard streams, so that the child's own 0, 1 and 2
// are never one of our pipe ends.
bool lift_above_standard_streams(UniqueFd& fd) {
  if (fd.get() > STDERR_FILENO) return true;
  const int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (lifted < 0) return false;
  fd.reset(lifted);
  return true;
}

int poll_timeout_ms(Clock::duration remaining) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
  return ms > 60'000 ? 60'000 : static_cast<int>(ms);
}

std::string absolute_path(const std::string& path) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

// Appends what was read, up to the output limit; false when the limit cut it.
bool append_bounded(std::string& bytes, const char* data, std::size_t size) {
  const std::size_t room = kStationToolOutputLimit - bytes.size();
  bytes.append(data, size < room ? size : room);
  return size <= room;
}

// What is left in the pipe after the tool was ended, without waiting, up to
// the output limit.
void drain(int fd, std::string& bytes) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return;
  std::array<char, 256> buffer{};
  // Bounded: a process that escaped the group could keep writing.
  while (bytes.size() < kStationToolOutputLimit) {
    const ssize_t n = ::read(fd, buffer.data(), 255);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    append_bounded(bytes, buffer.data(), static_cast<std::size_t>(n));
  }
}

// A started tool: its process and the read end of the pipe it writes to.
struct StartedTool {
  std::unique_ptr<ChildProcess> process;
  UniqueFd output;
};

// How the child is set up before the tool runs: standard input empty, output
// and error into write_end, the program folder as its working folder, no
// other descriptor, a process group of its own, default signals unblocked.
bool prepare(SpawnFileActions& actions, SpawnAttributes& attributes, int write_end,
             const std::string& folder) {
  if (!actions.ok() || !attributes.ok()) return false;
  if (posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) !=
          0 ||
      posix_spawn_file_actions_adddup2(actions.get(), write_end, STDOUT_FILENO) != 0 ||
      posix_spawn_file_actions_adddup2(actions.get(), write_end, STDERR_FILENO) != 0 ||
      posix_spawn_file_actions_addchdir_np(actions.get(), folder.c_str()) != 0 ||
      posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1) != 0) {
    return false;
  }
  sigset_t no_signals;
  sigset_t all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  return posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                        POSIX_SPAWN_SETSIGDEF) == 0 &&
         posix_spawnattr_setpgroup(attributes.get(), 0) == 0 &&
         posix_spawnattr_setsigmask(attributes.get(), &no_signals) == 0 &&
         posix_spawnattr_setsigdefault(attributes.get(), &all_signals) == 0;
}

std::optional<StartedTool> start_tool(const std::vector<std::string>& Comando) {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  if (!lift_above_standard_streams(read_end) || !lift_above_standard_streams(write_end)) {
    return std::nullopt;
  }
  SpawnFileActions actions;
  SpawnAttributes attributes;
  if (!prepare(actions, attributes, write_end.get(), program_folder())) return std::nullopt;

  // The child changes to the program folder before it starts the tool.
  const std::string tool = absolute_path(Comando.front());
  std::vector<char*> argv;
  argv.reserve(Comando.size() + 1);
  argv.push_back(const_cast<char*>(tool.c_str()));
  for (std::size_t i = 1; i < Comando.size(); ++i)
    argv.push_back(const_cast<char*>(Comando[i].c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, tool.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (spawned != 0) return std::nullopt;
  return StartedTool{std::make_unique<ChildProcess>(pid), std::move(read_end)};
}

// Reads the tool's output until it closes its streams, the output limit or
// the deadline; at a limit the tool is ended and what it left is kept.
std::string read_bounded(StartedTool& tool, Clock::time_point deadline) {
  std::string bytes;
  std::array<char, 256> buffer{};
  bool ended_at_limit = false;  // the time limit or the output limit
  for (;;) {
    const Clock::duration remaining = deadline - Clock::now();
    if (remaining <= Clock::duration::zero()) {
      ended_at_limit = true;
      break;
    }
    pollfd ready{tool.output.get(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, poll_timeout_ms(remaining));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) break;
    if (polled == 0) continue;  // the loop's head sees the limit
    const ssize_t n = ::read(tool.output.get(), buffer.data(), 255);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    if (!append_bounded(bytes, buffer.data(), static_cast<std::size_t>(n)) ||
        bytes.size() == kStationToolOutputLimit) {
      ended_at_limit = true;
      break;
    }
  }
  if (ended_at_limit) {
    tool.process->kill_group();
    drain(tool.output.get(), bytes);
  }
  return bytes;
}

}  // namespace

namespace run_tool {

std::string output_of(const std::vector<std::string>& Comando, Clock::time_point deadline) {
  std::optional<StartedTool> tool = start_tool(Comando);
  if (!tool) return {};
  std::string bytes = read_bounded(*tool, deadline);
  tool->process->wait_until(deadline);
  return bytes;
}

// UTF-8 is the system's code page here.
std::string text_of(std::string_view bytes) { return utf8::repaired(bytes); }

}  // namespace run_tool

}  // namespace quenlar
