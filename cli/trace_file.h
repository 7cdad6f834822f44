// The --trace file: every request and reply of a run, passwords masked where
// they can be: in the request's password fields, and in what the server sent.
#pragma once

#include <string>
#include <string_view>

#include "common/secret_mask.h"
#include "service/soap_transport.h"
#include "store/private_file.h"

namespace quenlar {

class TraceFile {
 public:
  // Creates or empties the file, readable and writable by the user alone.
  // Raises std::system_error when it cannot be opened or restricted, with
  // std::errc::too_many_symbolic_link_levels when the path is a symbolic link
  // (on Windows, a reparse point), which is never followed.
  explicit TraceFile(const std::string& path) : file_(path, PrivateFile::Mode::InPlace) {}

  // The passwords looked for in every reply from now on.
  void set_mask(SecretMask mask) { mask_ = std::move(mask); }

  // Appends one message: its head as it went over the wire, then its body. A
  // request is the program's own but for the password elements, whose
  // contents are masked; a reply is the server's, its header lines and the
  // texts of its body masked as outside text (SecretMask::lines, ::document).
  void write(const WireMessage& message);
  // True when every write so far reached the file.
  bool good() const { return file_.good(); }
  // Flushes the file; false when it is incomplete.
  bool close() { return file_.commit(); }
  const std::string& path() const { return file_.path(); }

 private:
  PrivateFile file_;
  SecretMask mask_;
};

}  // namespace quenlar
