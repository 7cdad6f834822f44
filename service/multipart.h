// The parts of a MIME multipart/related reply: the SOAP envelope first, then
// whatever else was attached.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quenlar {

// A part after the first; nothing in the contract refers to one, so they are
// kept only for the length of the reading.
struct Attachment {
  std::string id;
  std::string content_type;
  std::string transfer_encoding;
  std::string_view content;
};

// Its views point into the body that was split.
struct MultipartReply {
  std::string_view envelope;
  std::vector<Attachment> attachments;
};

// Splits body at the delimiter lines of boundary. The first part is the
// envelope. Raises EMimeError when a part's Content-Length runs past the body.
MultipartReply split_multipart(std::string_view body, std::string_view boundary);

}  // namespace quenlar
