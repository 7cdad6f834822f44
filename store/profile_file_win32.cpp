// The settings file on disk: read whole, replaced atomically. A temporary file
// in the same folder is written and flushed, then put in the file's place by
// ReplaceFileW (which keeps the old file's security and attributes) or, for a
// new file, MoveFileExW with write-through.
#include <windows.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/wide_text.h"
#include "store/profile.h"

namespace quenlar::profile {

namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

[[noreturn]] void fail(DWORD error = ::GetLastError()) {
  throw std::system_error(static_cast<int>(error), std::system_category());
}

UniqueHandle held(HANDLE handle) {
  return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// A temporary file beside the target, removed unless it was moved over it.
class TempFile {
 public:
  explicit TempFile(std::wstring path) : path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!path_.empty()) ::DeleteFileW(path_.c_str());
  }

  const std::wstring& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  std::wstring path_;
};

// The file's bytes; nullopt when it does not exist. Raises on any other
// failure, so that a file that cannot be read is never replaced.
std::optional<std::string> read_existing(const std::wstring& path) {
  UniqueHandle file = held(::CreateFileW(path.c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    fail(error);
  }
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) fail(ERROR_INVALID_PARAMETER);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) fail();
    if (got == 0) return bytes;
    bytes.append(buffer, got);
  }
}

void write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD piece = bytes.size() > 1u << 20 ? 1u << 20 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), piece, &written, nullptr)) fail();
    bytes.remove_prefix(written);
  }
}

// A name beside path that no other writer uses at the same time.
std::wstring temp_name(const std::wstring& path, unsigned attempt) {
  return path + L"." + std::to_wstring(::GetCurrentProcessId()) + L"." +
         std::to_wstring(::GetTickCount64()) + L"." + std::to_wstring(attempt) + L".tmp";
}

void replace_file(const std::wstring& path, std::string_view bytes, bool exists) {
  UniqueHandle file;
  std::wstring name;
  for (unsigned attempt = 0; !file && attempt < 100; ++attempt) {
    name = temp_name(path, attempt);
    file = held(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file && ::GetLastError() != ERROR_FILE_EXISTS) fail();
  }
  if (!file) fail(ERROR_FILE_EXISTS);
  TempFile temp(name);
  write_all(file.get(), bytes);
  if (!::FlushFileBuffers(file.get())) fail();
  if (!::CloseHandle(file.release())) fail();
  bool moved = false;
  if (exists) {
    moved = ::ReplaceFileW(path.c_str(), temp.path().c_str(), nullptr,
                           REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0;
  }
  if (!moved && !::MoveFileExW(temp.path().c_str(), path.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    fail();
  }
  temp.keep();
}

}  // namespace

std::string load_file(const std::string& path) {
  try {
    return read_existing(wide::widened(path)).value_or(std::string());
  } catch (const std::system_error&) {
    return {};  // the profile rules: a file that cannot be read reads as empty
  }
}

std::string read_file(const std::string& path) {
  try {
    return read_existing(wide::widened(path)).value_or(std::string());
  } catch (const std::system_error&) {
    throw EIniFileException("Unable to read " + path);
  }
}

void write_file_strings(const std::string& path, std::string_view section,
                        const std::vector<Entry>& entries) {
  try {
    const std::wstring wide_path = wide::widened(path);
    const auto existing = read_existing(wide_path);
    const std::string bytes = write_strings(existing.value_or(std::string()), section, entries);
    replace_file(wide_path, bytes, existing.has_value());
  } catch (const std::system_error&) {
    throw EIniFileException("Unable to write to " + path);
  } catch (const std::invalid_argument&) {
    throw EIniFileException("Unable to write to " + path);
  }
}

}  // namespace quenlar::profile
