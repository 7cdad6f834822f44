// The errors a service call can raise. Class names and messages are the
// system's own; each error is thrown where the failure happens and caught only
// by the error display.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "common/exception.h"

namespace quenlar {

// A value outside what a numeric conversion can hold ("Invalid floating point operation").
class EInvalidOp : public Exception {
 public:
  EInvalidOp() : Exception("Invalid floating point operation") {}
};

class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

class EXSDateTimeException : public Exception {
 public:
  using Exception::Exception;
};

// A local time that the clocks skip when daylight-saving time starts.
class EDateTimeException : public Exception {
 public:
  using Exception::Exception;
};

class EListError : public Exception {
 public:
  using Exception::Exception;
};

// A document that cannot be parsed. Made from its parts, its message is the
// parser's text, "Line: N" and the excerpt of the source line where the fault
// was found, joined by line breaks; the parts stay apart for a display that
// shows outside text one line at a time. The parser's text, which quotes the
// document, and the excerpt are outside text.
class EDOMParseError : public Exception {
 public:
  struct Parts {
    std::string reason;  // the parser's text
    int line = 0;
    std::string excerpt;  // from the document itself: no line break in it
  };
  explicit EDOMParseError(Parts parts);
  // Set when the error was made from its parts.
  const std::optional<Parts>& parts() const { return parts_; }

 private:
  std::optional<Parts> parts_;
};

class ESOAPDomConvertError : public Exception {
 public:
  using Exception::Exception;
};

class EXMLDocError : public Exception {
 public:
  using Exception::Exception;
};

// Failures of the MIME multipart split of a reply.
class EMimeError : public Exception {
 public:
  using Exception::Exception;
};

// A SOAP fault, or a header entry that had to be understood.
class ERemotableException : public Exception {
 public:
  explicit ERemotableException(MixedText message) : Exception(std::move(message)) {}

  std::string FaultActor;
  std::string FaultCode;
  std::string FaultDetail;
  std::string FaultReasonLang;
  std::string FaultNode;
  std::string FaultRole;
};

// A failure of the HTTP exchange.
// An HTTP exchange failed; status_code is the final reply's HTTP status, 0
// when none came (a transport failure, a refused redirect).
class ESOAPHTTPException : public Exception {
 public:
  explicit ESOAPHTTPException(MixedText message, int status_code = 0)
      : Exception(std::move(message)), status_code_(status_code) {}
  int status_code() const { return status_code_; }

 private:
  int status_code_;
};

// Errors of the service layer outside the SOAP reading (registration, writer,
// the service getter).
class ESOAPError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace quenlar
