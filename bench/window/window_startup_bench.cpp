// Start-up of the window until it is shown, beside a bare Qt window: each run
// is a new process, timed from just before it is spawned to the end of the
// window's first paint. Both kinds of run are this same program, so they load
// the same libraries and make the same QApplication with the same style; they
// differ only in the window they show: bare (a plain QWidget), text (the same
// with one line of text, so that fonts are loaded and drawn) and quenlar.
//
//   window_startup_bench [RUNS]      runs each kind RUNS times (default 20), in turn
//
// The platform comes from QT_QPA_PLATFORM (offscreen, or xcb under Xvfb).
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "console/window/quenlar_window.h"
#include "service/wsfarmaciapopular.h"

extern char** environ;

namespace {

long long monotonic_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Quits the application once the watched window has painted for the first
// time and the event loop has had its turn, so the frame is out.
class FirstPaint : public QObject {
 public:
  explicit FirstPaint(long long started_us) : started_us_(started_us) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !seen_) {
      seen_ = true;
      QTimer::singleShot(0, [this] {
        std::printf("%lld\n", monotonic_us() - started_us_);
        std::fflush(stdout);
        QApplication::quit();
      });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  long long started_us_;
  bool seen_ = false;
};

// One start-up, as the program makes it; prints the microseconds from
// started_us to the first paint.
int child(const std::string& kind, long long started_us, char* program) {
  int qt_argc = 1;
  char* qt_argv[] = {program, nullptr};
  QApplication application(qt_argc, qt_argv);
  QApplication::setStyle(QStringLiteral("Windows"));
  std::unique_ptr<QWidget> window;
  if (kind == "quenlar") {
    auto quenlar = std::make_unique<quenlar::QuenlarWindow>();
    quenlar->create_form();
    window = std::move(quenlar);
  } else {
    window = std::make_unique<QWidget>();
    window->resize(640, 480);
    if (kind == "text") new QLabel(QStringLiteral("Executar o Teste"), window.get());
  }
  FirstPaint probe(started_us);
  window->installEventFilter(&probe);
  window->show();
  return application.exec();
}

// Spawns this program as a child of the given kind; the microseconds it took.
long long one_start(const std::string& kind) {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string started = std::to_string(monotonic_us());
  std::string self = "/proc/self/exe";
  std::string flag = "--child";
  std::string kind_arg = kind;
  char* argv[] = {self.data(), flag.data(), kind_arg.data(), started.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buffer[64];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, std::size_t(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) {
    std::fprintf(stderr, "window_startup_bench: the %s start-up failed\n", kind.c_str());
    std::exit(1);
  }
  return std::atoll(text.c_str());
}

void report(const char* kind, std::vector<long long> us) {
  std::sort(us.begin(), us.end());
  const double mean = std::accumulate(us.begin(), us.end(), 0.0) / double(us.size());
  std::printf("%-8s %10.1f %10.1f %10.1f\n", kind, mean / 1000, double(us[us.size() / 2]) / 1000,
              double(us.front()) / 1000);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 4 && std::string(argv[1]) == "--child") {
    return child(argv[2], std::atoll(argv[3]), argv[0]);
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  one_start("bare");  // warm-up: libraries into the page cache
  one_start("quenlar");
  std::vector<long long> bare, text, quenlar;
  for (int i = 0; i < runs; ++i) {
    bare.push_back(one_start("bare"));
    text.push_back(one_start("text"));
    quenlar.push_back(one_start("quenlar"));
  }
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  std::printf("%d runs each, platform %s\n", runs, platform ? platform : "(default)");
  std::printf("%-8s %10s %10s %10s\n", "window", "mean ms", "median ms", "min ms");
  report("bare", bare);
  report("text", text);
  report("quenlar", quenlar);
  const auto median = [](std::vector<long long> us) {
    std::sort(us.begin(), us.end());
    return double(us[us.size() / 2]);
  };
  std::printf("quenlar / bare (median): %.2f\n", median(quenlar) / median(bare));
  std::printf("quenlar / text (median): %.2f\n", median(quenlar) / median(text));
  return 0;
}
