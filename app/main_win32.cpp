// The program on Windows: start-up, the window and its message loop.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "app/start_options.h"
#include "common/wide_text.h"
#include "console/window_win32/application_title.h"
#include "console/window_win32/quenlar_window.h"
#include "platform/process_start.h"

namespace {

// The arguments after the program name, in UTF-8.
std::vector<std::string> arguments() {
  std::vector<std::string> result;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return result;
  for (int i = 1; i < count; ++i) result.push_back(quenlar::wide::narrowed(wide[i]));
  LocalFree(wide);
  return result;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show_command) {
  // System DLLs from System32 only, no OpenSSL configuration file, and the
  // passwords this process holds kept out of crash reports.
  quenlar::platform::secure_process_start();
  const quenlar::StartOptions options = quenlar::parse_start_options(arguments());
  if (!options.error.empty()) {
    // A program without a console says it in a box.
    const std::wstring text =
        quenlar::wide::widened(options.error + "\n\n" + quenlar::start_usage_text());
    MessageBoxW(nullptr, text.c_str(), quenlar::win32::application_title().c_str(),
                MB_OK | MB_ICONERROR);
    return 2;
  }

  if (const std::string warning = quenlar::start_warning(options); !warning.empty()) {
    MessageBoxW(nullptr, quenlar::wide::widened(warning).c_str(),
                quenlar::win32::application_title().c_str(), MB_OK | MB_ICONWARNING);
  }
  try {
    quenlar::FormDeps deps;
    deps.client = options.client;
    quenlar::win32::QuenlarWindow window(std::move(deps));
    window.create_form();
    window.show(show_command);
    return quenlar::win32::QuenlarWindow::message_loop();
  } catch (const std::exception& error) {
    // Only the window's own making can fail here; the handlers show their errors.
    MessageBoxW(nullptr, quenlar::wide::widened(error.what()).c_str(),
                quenlar::win32::application_title().c_str(), MB_OK | MB_ICONERROR);
    return 1;
  }
}
