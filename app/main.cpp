#include <QApplication>
#include <QMessageBox>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/start_options.h"
#include "console/window/application_title.h"
#include "console/window/quenlar_window.h"
#include "platform/no_core_dumps.h"

namespace {

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Whether a window would reach a person: a display to connect to, and none
// of Qt's platforms that draw nowhere.
bool windows_can_be_seen() {
  if (const char* platform = std::getenv("QT_QPA_PLATFORM")) {
    const std::string_view name = platform;
    if (name.starts_with("offscreen") || name.starts_with("minimal")) return false;
  }
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// Arguments the program does not take are said on standard error and, since a
// program started from a desktop launcher has nobody reading that, in a box.
int refuse_arguments(const std::string& error, char* program) {
  std::cerr << "Quenlar: " << error << '\n' << quenlar::start_usage_text();
  if (windows_can_be_seen()) {
    int qt_argc = 1;
    QApplication application(qt_argc, &program);
    const QString text = QString::fromStdString(error + "\n\n" + quenlar::start_usage_text());
    QMessageBox box(QMessageBox::Critical,
                    quenlar::application_title(QCoreApplication::applicationFilePath()), text,
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
  }
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Passwords pass through this process: no core file may hold them.
  quenlar::platform::forbid_core_dumps();

  const quenlar::StartOptions options =
      quenlar::parse_start_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!options.error.empty()) return refuse_arguments(options.error, argv[0]);

  // Qt sees only the program name, so no argument of ours is read as one of its own.
  int qt_argc = 1;
  QApplication application(qt_argc, argv);
  // The window is laid out in pixels for the classic Windows controls: the
  // group box captions on their frames, the small indicators.
  QApplication::setStyle(QStringLiteral("Windows"));
  if (const std::string warning = quenlar::start_warning(options); !warning.empty()) {
    QMessageBox::warning(nullptr, quenlar::application_title(QCoreApplication::applicationFilePath()),
                         QString::fromStdString(warning));
  }
  quenlar::FormDeps deps;
  deps.client = options.client;
  quenlar::QuenlarWindow window(std::move(deps));
  window.create_form();
  window.show();
  return application.exec();
}
