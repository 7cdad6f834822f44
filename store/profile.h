// INI files by the rules of the Windows profile functions: section and key
// names match ignoring ASCII case, blanks around keys and values are ignored, a
// value in matching double quotes loses them, ";" starts a comment line, and a
// file that starts with a UTF-16LE byte-order mark stays UTF-16LE (others are
// UTF-8). Writing keeps every other line, comment and line ending as it was.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/exception.h"

namespace quenlar {

// The settings file could not be read or written ("Unable to write to %s").
class EIniFileException : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace quenlar

namespace quenlar::profile {

// Longest value a read gives back, in characters; longer ones are cut.
inline constexpr std::size_t kMaxValueLength = 2047;

struct Entry {
  std::string key;
  std::string value;
};

// The value of key in section of an INI file given by its bytes, or
// default_value when the section or the key is missing. Any bytes are accepted.
std::string read_string(std::string_view file_bytes, std::string_view section, std::string_view key,
                        std::string_view default_value = {});

// The file's bytes after writing entries into section, in order: an existing
// key's value is replaced where it stands, a missing key goes to the end of its
// section, a missing section to the end of the file. A value with blanks at an
// end, or in double quotes, is written quoted so that it reads back as given.
// Raises std::invalid_argument for a value holding a line break or a zero byte.
std::string write_strings(std::string_view file_bytes, std::string_view section,
                          const std::vector<Entry>& entries);

// The bytes of the file at path; empty when it is missing or cannot be read.
std::string load_file(const std::string& path);

// The bytes of the file at path; empty when it is missing. Raises
// EIniFileException "Unable to read %s" with path when it is there but cannot
// be read.
std::string read_file(const std::string& path);

// Writes entries into section of the file at path (created when missing) by
// replacing the file atomically, so that a failure leaves the old file whole.
// A symbolic link at path stays: the file it leads to is replaced, in its own
// folder.
// Raises EIniFileException "Unable to write to %s" with path.
void write_file_strings(const std::string& path, std::string_view section,
                        const std::vector<Entry>& entries);

}  // namespace quenlar::profile
