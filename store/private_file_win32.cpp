// Private output files on Windows: an access list that grants the user alone
// (inherited rights cut off), no reparse point followed, and for a
// replacement a new file beside the path moved over it.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>

#include <system_error>

#include "common/wide_text.h"
#include "store/private_file.h"
#include "store/private_file_win32.h"

namespace quenlar {

struct PrivateFile::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
  std::wstring temp_path;  // a replacement's new file, until it is moved
  ~Handle() {
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  }
};

namespace {

[[noreturn]] void fail(const std::string& path, DWORD error = ::GetLastError()) {
  throw std::system_error(static_cast<int>(error), std::system_category(), path);
}

[[noreturn]] void refuse_link(const std::string& path) {
  throw std::system_error(std::make_error_code(std::errc::too_many_symbolic_link_levels), path);
}

bool is_reparse_point(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A name beside path that no other writer uses at the same time.
std::wstring temp_name(const std::wstring& path, unsigned attempt) {
  return path + L"." + std::to_wstring(::GetCurrentProcessId()) + L"." +
         std::to_wstring(::GetTickCount64()) + L"." + std::to_wstring(attempt) + L".tmp";
}

}  // namespace

namespace win32 {

UserOnlyAccess::UserOnlyAccess() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  user_.resize(size);
  const bool got = size != 0 && ::GetTokenInformation(token, TokenUser, user_.data(), size, &size);
  ::CloseHandle(token);
  if (!got) return;
  PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
  const DWORD acl_size =
      sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(sid);
  acl_.resize(acl_size);
  PACL acl = reinterpret_cast<PACL>(acl_.data());
  if (!::InitializeAcl(acl, acl_size, ACL_REVISION) ||
      !::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) ||
      !::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
      !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return;
  }
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
  ok_ = true;
}

PACL UserOnlyAccess::acl() { return ok_ ? reinterpret_cast<PACL>(acl_.data()) : nullptr; }

PSID UserOnlyAccess::user() {
  return ok_ ? reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid : nullptr;
}

}  // namespace win32

PrivateFile::PrivateFile(std::string path, Mode mode)
    : path_(std::move(path)), handle_(std::make_unique<Handle>()) {
  const std::wstring wide_path = wide::widened(path_);
  if (is_reparse_point(wide_path)) refuse_link(path_);
  win32::UserOnlyAccess access;
  if (!access.ok()) fail(path_);
  const DWORD rights = GENERIC_WRITE | WRITE_DAC;
  if (mode == Mode::InPlace) {
    // Opened without following a reparse point planted since the look above.
    handle_->file = ::CreateFileW(wide_path.c_str(), rights, FILE_SHARE_READ, access.attributes(),
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr);
    if (handle_->file == INVALID_HANDLE_VALUE) fail(path_);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle_->file, &info)) fail(path_);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) refuse_link(path_);
    // An existing file keeps its access list through the open: set it now.
    if (::SetSecurityInfo(handle_->file, SE_FILE_OBJECT,
                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                          nullptr, nullptr, access.acl(), nullptr) != ERROR_SUCCESS ||
        !::SetEndOfFile(handle_->file)) {
      fail(path_);
    }
  } else {
    for (unsigned attempt = 0; handle_->file == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
      handle_->temp_path = temp_name(wide_path, attempt);
      handle_->file = ::CreateFileW(handle_->temp_path.c_str(), rights, 0, access.attributes(),
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle_->file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) {
        handle_->temp_path.clear();
        fail(path_);
      }
    }
    if (handle_->file == INVALID_HANDLE_VALUE) {
      handle_->temp_path.clear();
      fail(path_, ERROR_FILE_EXISTS);
    }
  }
}

PrivateFile::~PrivateFile() {
  if (handle_->file != INVALID_HANDLE_VALUE) {
    ::CloseHandle(handle_->file);
    handle_->file = INVALID_HANDLE_VALUE;
  }
  if (!handle_->temp_path.empty()) ::DeleteFileW(handle_->temp_path.c_str());
}

void PrivateFile::write(std::string_view bytes) {
  while (good_ && !bytes.empty()) {
    const DWORD piece = bytes.size() > (1u << 20) ? (1u << 20) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(handle_->file, bytes.data(), piece, &written, nullptr) || written == 0) {
      good_ = false;
      return;
    }
    bytes.remove_prefix(written);
  }
}

bool PrivateFile::commit() {
  if (!good_ || handle_->file == INVALID_HANDLE_VALUE) return false;
  const bool flushed = ::FlushFileBuffers(handle_->file) != 0;
  const bool closed = ::CloseHandle(handle_->file) != 0;
  handle_->file = INVALID_HANDLE_VALUE;
  if (!flushed || !closed) {
    good_ = false;
    return false;
  }
  if (handle_->temp_path.empty()) return true;
  // The new file, with its own access list, takes the old one's place; a
  // reparse point planted at path meanwhile is replaced, not followed.
  if (!::MoveFileExW(handle_->temp_path.c_str(), wide::widened(path_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    good_ = false;
    return false;
  }
  handle_->temp_path.clear();
  return true;
}

}  // namespace quenlar
