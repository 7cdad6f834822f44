/*
 * Adapts the portable title rule to Windows wide strings. One overload asks Windows for the
 * running executable's path and hands it to the other, which converts it to UTF-16, supplies the
 * lower-casing and converts the result back.
 */
#include "console/window_win32/application_title.h"

#include <windows.h>

#include "console/application_title.h"

namespace quenlar::win32 {

std::wstring application_title(std::wstring_view executable_path) {
  const std::u16string path(executable_path.begin(), executable_path.end());
  const std::u16string title = quenlar::application_title(path, [](std::u16string_view text) {
    std::wstring lower(text.begin(), text.end());
    if (!lower.empty()) CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
    return std::u16string(lower.begin(), lower.end());
  });
  return std::wstring(title.begin(), title.end());
}

std::wstring application_title() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A result equal to the buffer's size means the path was cut, so the buffer doubles, from 260
    // to 520, and the call repeats. A failed call returns 0 and leaves an empty path.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return application_title(path);
}

}  // namespace quenlar::win32
