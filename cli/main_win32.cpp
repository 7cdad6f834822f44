// quenlar-check.exe: arguments arrive as UTF-16 and are handed on as UTF-8;
// the console shows the UTF-8 that the check writes.
#include <windows.h>

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/check_main.h"
#include "common/wide_text.h"
#include "platform/no_core_dumps.h"

int wmain(int argc, wchar_t** argv) {
  // Passwords pass through this process: no crash report may hold them.
  quenlar::platform::forbid_core_dumps();
  ::SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> texts;
  for (int i = 1; i < argc; ++i) texts.push_back(quenlar::wide::narrowed(argv[i]));
  const std::vector<std::string_view> args(texts.begin(), texts.end());
  return quenlar::run_check(args, std::cout, std::cerr);
}
