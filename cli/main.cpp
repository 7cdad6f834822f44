#include <iostream>
#include <string_view>
#include <vector>

#include "cli/check_main.h"
#include "platform/no_core_dumps.h"

int main(int argc, char** argv) {
  // Passwords pass through this process: no core file may hold them.
  quenlar::platform::forbid_core_dumps();
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return quenlar::run_check(args, std::cout, std::cerr);
}
