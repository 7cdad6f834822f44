// quenlar-check.exe: arguments arrive as UTF-16 and are handed on as UTF-8;
// the console shows the UTF-8 that the check writes.
#include <windows.h>

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/check_main.h"
#include "common/wide_text.h"
#include "platform/process_start.h"

int wmain(int argc, wchar_t** argv) {
  // System DLLs from System32 only, no OpenSSL configuration file, and the
  // passwords this process holds kept out of crash reports.
  quenlar::platform::secure_process_start();
  ::SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> texts;
  for (int i = 1; i < argc; ++i) texts.push_back(quenlar::wide::narrowed(argv[i]));
  const std::vector<std::string_view> args(texts.begin(), texts.end());
  return quenlar::run_check(args, std::cout, std::cerr);
}
