// Output files that only their user may read, such as the trace and the run
// reports, which hold the CNPJ and the logins. A symbolic link (on Windows, any
// reparse point) at the path is refused, never followed.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quenlar {

class PrivateFile {
 public:
  enum class Mode {
    // The file at path itself, created or emptied, its rights narrowed to the
    // user alone before anything is written: what is written is there at once.
    InPlace,
    // A new file beside path, made for the user alone, that takes the place of
    // whatever was at path when committed; nothing of an old file carries over.
    Replace,
  };

  // Raises std::system_error when the file cannot be made, with
  // std::errc::too_many_symbolic_link_levels when path is a link.
  PrivateFile(std::string path, Mode mode);
  // A Replace file never committed is removed.
  ~PrivateFile();
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;

  // Appends bytes; a failure makes good() false and later writes do nothing.
  void write(std::string_view bytes);
  // True when every write so far reached the file.
  bool good() const { return good_; }
  // Flushes the file; a Replace file then takes its path's place. False, and
  // nothing replaced, when that fails or a write failed.
  bool commit();
  const std::string& path() const { return path_; }

 private:
  struct Handle;
  std::string path_;
  std::unique_ptr<Handle> handle_;
  bool good_ = true;
};

}  // namespace quenlar
