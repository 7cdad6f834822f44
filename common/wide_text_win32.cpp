/*
 * Converts text between UTF-8, UTF-16 and the system's ANSI code page with Win32 calls, asking
 * first for the length and then filling a string of that size. UTF-16 is the middle step, so
 * system code page text is widened and then narrowed to UTF-8. Empty input or a failed length
 * query gives an empty string.
 */
#include <windows.h>

#include <string>
#include <string_view>

#include "common/wide_text.h"

namespace quenlar::wide {

namespace {

std::wstring widened_from(unsigned code_page, std::string_view text) {
  if (text.empty()) return {};
  // The explicit length means the view needs no terminating zero and the result counts none; the
  // call fails on a length of zero, hence the check above.
  const int size = static_cast<int>(text.size());
  const int needed = ::MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
  if (needed <= 0) return {};
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  ::MultiByteToWideChar(code_page, 0, text.data(), size, out.data(), needed);
  return out;
}

}  // namespace

std::wstring widened(std::string_view text) { return widened_from(CP_UTF8, text); }

std::string from_system_code_page(std::string_view text) {
  return narrowed(widened_from(CP_ACP, text));
}

std::string narrowed(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int needed =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string out(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), needed, nullptr, nullptr);
  return out;
}

std::string system_message(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD size = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = size > 0 && buffer != nullptr ? std::wstring(buffer, size) : std::wstring();
  if (buffer != nullptr) ::LocalFree(buffer);
  // "Access is denied.\r\n" becomes "Access is denied"; a code without a system message leaves
  // nothing here and falls back to its number.
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\r' || text.back() == L'\n' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  if (text.empty()) return "error " + std::to_string(code);
  return narrowed(text);
}

}  // namespace quenlar::wide
