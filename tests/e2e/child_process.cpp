/*
 * Runs programs for the end-to-end tests through posix_spawn, either to completion with both
 * output streams captured or in the background with the streams sent to files. Both ways share one
 * spawn step, which takes redirections prepared beforehand, and give the child /dev/null as its
 * input. A background program is polled for its first line of output, then ended and reaped by
 * stop(), which the destructor also calls. Small helpers find the built programs, read whole files
 * and keep a temporary folder.
 */
#include "tests/e2e/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace quenlar::testing {

namespace {

// Sole owner of a descriptor, with -1 for none. A move leaves -1 behind, so each descriptor is
// closed once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

Pipe make_pipe() {
  std::array<int, 2> fds{};
  // Close-on-exec keeps the pipe's own descriptors out of the child; the copies that dup2 makes on
  // 1 and 2 do not inherit the flag and stay open.
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// argv[0] must be a path, as posix_spawn does not search PATH. The pointer arrays borrow the
// strings of argv and extra_env, which outlive the call.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
            SpawnActions& actions) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  for (const auto& e : extra_env) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], actions.get(), nullptr, args.data(), env.data());
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "spawn " + argv[0]);
  return pid;
}

// Gives the exit code, or -1 when a signal ended the child or the wait failed.
int wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ProgramResult run_program(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env, std::chrono::seconds limit) {
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), 1);
  posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), 2);
  const pid_t pid = spawn(argv, extra_env, actions);
  // The parent's write ends must go, or the reads below would never meet end of file after the
  // child exits.
  out.write.reset();
  err.write.reset();

  ProgramResult result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::array<pollfd, 2> fds{{{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  bool timed_out = false;
  // Both pipes are drained together, since a child blocked on a full stderr pipe would never
  // finish its stdout.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    // Rounds down to whole milliseconds: 0.6 ms left becomes 0 and counts as timed out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    const int n = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      std::array<char, 4096> buffer{};
      const ssize_t got = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (got > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // poll skips a negative descriptor, so -1 retires this stream while the other is still
        // read; the loop ends when both are -1.
        fds[i].fd = -1;
      }
    }
  }
  if (timed_out) ::kill(pid, SIGKILL);
  const int status = wait_exit(pid);
  result.exit_status = timed_out ? -1 : status;
  return result;
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv,
                                     const std::filesystem::path& out_file,
                                     const std::filesystem::path& err_file)
    : out_file_(out_file) {
  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(actions.get(), 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_ = spawn(argv, {}, actions);
}

BackgroundProgram::~BackgroundProgram() { stop(); }

std::optional<std::string> BackgroundProgram::first_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const std::string text = read_file(out_file_);
    // Only a line with its newline counts, so a half-written one is read again on the next pass.
    if (const auto eol = text.find('\n'); eol != std::string::npos) return text.substr(0, eol);
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is reaped here; forgetting its pid keeps stop() from signalling a number the
      // system may have reused.
      pid_ = -1;
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void BackgroundProgram::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // 250 waits of 20 ms give the program about 5 seconds to end on SIGTERM before SIGKILL.
  for (int i = 0; i < 250; ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  wait_exit(pid_);
  pid_ = -1;
}

std::filesystem::path bin_dir() {
  const char* dir = std::getenv("QUENLAR_BIN_DIR");
  return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::path("../bin");
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quenlar-e2e-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so pattern then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all reports failures there instead of throwing a filesystem error
  // out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace quenlar::testing
