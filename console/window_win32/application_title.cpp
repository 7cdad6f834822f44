#include "console/window_win32/application_title.h"

#include <windows.h>

namespace quenlar::win32 {

std::wstring application_title(std::wstring_view executable_path) {
  const auto slash = executable_path.find_last_of(L"\\/");
  std::wstring name(slash == std::wstring_view::npos ? executable_path
                                                     : executable_path.substr(slash + 1));
  name = name.substr(0, name.find(L'.'));
  if (name.empty()) return name;
  // The first character may be a surrogate pair; it stays as it is.
  const std::size_t first = IS_HIGH_SURROGATE(name[0]) && name.size() > 1 ? 2 : 1;
  if (name.size() > first) {
    CharLowerBuffW(name.data() + first, static_cast<DWORD>(name.size() - first));
  }
  return name;
}

std::wstring application_title() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return application_title(path);
}

}  // namespace quenlar::win32
