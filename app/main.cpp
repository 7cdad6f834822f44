#include <QApplication>
#include <QMessageBox>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "app/start_options.h"
#include "console/window/application_title.h"
#include "console/window/quenlar_window.h"
#include "platform/no_core_dumps.h"

int main(int argc, char* argv[]) {
  // Passwords pass through this process: no core file may hold them.
  quenlar::platform::forbid_core_dumps();

  const quenlar::StartOptions options =
      quenlar::parse_start_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!options.error.empty()) {
    std::cerr << "Quenlar: " << options.error << '\n' << quenlar::start_usage_text();
    return 2;
  }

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
