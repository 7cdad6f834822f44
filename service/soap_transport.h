// The transport step of a call, as the SOAP client sees it: a request document
// goes out, a judged reply comes back.
#pragma once

#include <string>

namespace quenlar {

// One request or reply as it crossed the wire, for a trace: the start line,
// the header fields and the body.
struct WireMessage {
  bool outgoing = true;
  std::string head;
  std::string body;
};

// What one exchange hands the reader: the HTTP status of the final reply, the
// reply body and, for a multipart reply, its boundary.
struct ExchangeReply {
  std::string body;
  std::string content_type;
  std::string boundary;  // empty unless the reply is multipart/related
  long status = 0;       // 0: the transport speaks no HTTP
};

// Carries the calls of one remote object. THTTPRIO owns one; tests may put in
// their own.
class SoapTransport {
 public:
  virtual ~SoapTransport() = default;
  // Posts a request document and returns the judged reply, or raises.
  virtual ExchangeReply exchange(const std::string& url, const std::string& soap_action,
                                 const std::string& request) = 0;
  // Fetches a document with a GET (the service description) and returns the
  // judged reply, or raises with the same messages as exchange.
  virtual ExchangeReply fetch(const std::string& url) = 0;
};

}  // namespace quenlar
