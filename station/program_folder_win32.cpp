// Where the running program lies, from the module's own file name.
#include <windows.h>

#include <string>

#include "common/wide_text.h"
#include "station/program_folder.h"

namespace quenlar {

std::string program_folder() {
  // The long-path limit; a path that still does not fit is not used.
  std::wstring path(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) return ".\\";
  path.resize(n);
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::string(".\\") : wide::narrowed(path.substr(0, slash + 1));
}

std::string executable_file(const std::string& name) { return name + ".exe"; }

}  // namespace quenlar
