// The --trace file: every request and reply of a run, passwords masked.
#pragma once

#include <string>
#include <string_view>

#include "common/password_mask.h"
#include "service/soap_transport.h"

namespace quenlar {

class TraceFile {
 public:
  // Creates or empties the file, readable and writable by the user alone.
  // Raises std::system_error when it cannot be opened or restricted, with
  // ELOOP when the path is a symbolic link, which is never followed.
  explicit TraceFile(const std::string& path);
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // Appends one message: its head as it went over the wire, then its masked body.
  void write(const WireMessage& message);
  // True when every write so far reached the file.
  bool good() const { return good_; }
  const std::string& path() const { return path_; }

 private:
  void write_all(std::string_view bytes);

  std::string path_;
  int fd_ = -1;
  bool good_ = true;
};

}  // namespace quenlar
