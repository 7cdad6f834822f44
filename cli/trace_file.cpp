#include "cli/trace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

namespace quenlar {

namespace {

constexpr std::array<std::string_view, 2> kPasswordElements = {"senhaFarmacia", "senhaVendedor"};

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The end of the start tag that opens at `at` (the position after its '>'), or npos.
std::size_t start_tag_end(std::string_view xml, std::size_t at) {
  char quote = 0;
  for (std::size_t i = at; i < xml.size(); ++i) {
    const char c = xml[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Where the end tag of qname begins, searching from `from` and stepping over
// CDATA sections and comments; npos when there is none.
std::size_t end_tag_start(std::string_view xml, std::size_t from, std::string_view qname) {
  std::size_t i = from;
  while ((i = xml.find('<', i)) != std::string_view::npos) {
    const std::string_view rest = xml.substr(i);
    if (rest.starts_with("<![CDATA[")) {
      const auto close = xml.find("]]>", i);
      if (close == std::string_view::npos) return std::string_view::npos;
      i = close + 3;
      continue;
    }
    if (rest.starts_with("<!--")) {
      const auto close = xml.find("-->", i);
      if (close == std::string_view::npos) return std::string_view::npos;
      i = close + 3;
      continue;
    }
    if (rest.starts_with("</") && rest.substr(2).starts_with(qname)) {
      std::size_t j = i + 2 + qname.size();
      while (j < xml.size() && is_blank(xml[j])) ++j;
      if (j < xml.size() && xml[j] == '>') return i;
    }
    ++i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string mask_passwords(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  std::size_t copied = 0;
  std::size_t i = 0;
  while ((i = body.find('<', i)) != std::string_view::npos) {
    std::size_t name_end = i + 1;
    while (name_end < body.size() && is_name_char(body[name_end])) ++name_end;
    const std::string_view qname = body.substr(i + 1, name_end - i - 1);
    const auto colon = qname.rfind(':');
    const std::string_view local =
        colon == std::string_view::npos ? qname : qname.substr(colon + 1);
    const bool is_password = std::find(kPasswordElements.begin(), kPasswordElements.end(), local) !=
                             kPasswordElements.end();
    if (!is_password || name_end >= body.size() ||
        !(is_blank(body[name_end]) || body[name_end] == '>' || body[name_end] == '/')) {
      ++i;
      continue;
    }
    const std::size_t content = start_tag_end(body, name_end);
    if (content == std::string_view::npos) {
      // A start tag that never closes: nothing after its name is safe to copy.
      out.append(body.substr(copied, name_end - copied));
      out.append(kMaskedPassword);
      return out;
    }
    if (body[content - 2] == '/') {  // empty element, nothing to hide
      i = content;
      continue;
    }
    out.append(body.substr(copied, content - copied));
    out.append(kMaskedPassword);
    const std::size_t end = end_tag_start(body, content, qname);
    if (end == std::string_view::npos) return out;
    copied = end;
    i = end;
  }
  out.append(body.substr(copied));
  return out;
}

TraceFile::TraceFile(const std::string& path) : path_(path) {
  // Never through a symbolic link: a link planted at the path would send the
  // trace, and its truncation, wherever it points.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
               S_IRUSR | S_IWUSR);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), path);
  // An existing file keeps its mode through open; narrow it before anything is written.
  if (::fchmod(fd_, S_IRUSR | S_IWUSR) != 0) {
    const int error = errno;
    ::close(fd_);
    throw std::system_error(error, std::generic_category(), path);
  }
}

TraceFile::~TraceFile() {
  if (fd_ >= 0) ::close(fd_);
}

void TraceFile::write(const WireMessage& message) {
  write_all(message.head);
  if (!message.head.ends_with("\r\n\r\n") && !message.head.ends_with("\n\n")) write_all("\r\n");
  write_all(mask_passwords(message.body));
  write_all("\n\n");
}

void TraceFile::write_all(std::string_view bytes) {
  while (good_ && !bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      good_ = false;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace quenlar
