// The access list of private files on Windows, apart so that a test can read it.
#pragma once

#include <windows.h>

#include <vector>

namespace quenlar::win32 {

// A security descriptor whose access list grants the current user alone full
// access, with the rights inherited from the folder cut off.
class UserOnlyAccess {
 public:
  UserOnlyAccess();
  UserOnlyAccess(const UserOnlyAccess&) = delete;
  UserOnlyAccess& operator=(const UserOnlyAccess&) = delete;

  bool ok() const { return ok_; }
  SECURITY_ATTRIBUTES* attributes() { return ok_ ? &attributes_ : nullptr; }
  PACL acl();
  PSID user();

 private:
  std::vector<unsigned char> user_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ok_ = false;
};

}  // namespace quenlar::win32
