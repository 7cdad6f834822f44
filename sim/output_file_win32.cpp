#include <windows.h>
// After windows.h, which it needs.
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <memory>
#include <stdexcept>

#include "sim/output_file.h"

namespace quenlar::sim {

namespace {

struct LocalFreeDeleter {
  void operator()(void* p) const { LocalFree(p); }
};

}  // namespace

std::FILE* create_output_file(const std::filesystem::path& path, bool owner_only) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  std::unique_ptr<void, LocalFreeDeleter> descriptor;
  if (owner_only) {
    // A protected ACL that grants the file's owner full access and nobody else any.
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1,
                                                              &sd, nullptr)) {
      throw std::runtime_error("cannot set the permissions of " + path.string());
    }
    descriptor.reset(sd);
    attributes.lpSecurityDescriptor = sd;
  }
  // A new file takes the descriptor; an existing one is replaced, so that it does too.
  DeleteFileW(path.c_str());
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + path.string());
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    throw std::runtime_error("cannot write " + path.string());
  }
  std::FILE* file = _fdopen(fd, "wb");
  if (!file) {
    _close(fd);
    throw std::runtime_error("cannot write " + path.string());
  }
  return file;
}

}  // namespace quenlar::sim
