/*
 * Parses text into a libxml2 document and, when none comes back, hands the caller a single fault
 * with its reason, line and excerpt. parse() hangs a FaultSeen from its own stack on the parser
 * context, and libxml2 calls keep_first_fault during the read to fill it. Only a failed read moves
 * that fault into the result.
 */
#include "service/xml_document.h"

#include <libxml/xmlerror.h>

#include <climits>
#include <new>

namespace quenlar::xml {

namespace {

// What the error handler gathers while a document is parsed.
struct FaultSeen {
  bool seen = false;
  bool fatal = false;
  ParseFault fault;
};

// The first 40 characters of the line around the parser's position.
std::string source_line(const xmlParserInput* input) {
  if (input == nullptr || input->base == nullptr || input->cur == nullptr) return {};
  const char* base = reinterpret_cast<const char*>(input->base);
  const char* cur = reinterpret_cast<const char*>(input->cur);
  const char* end = input->end != nullptr ? reinterpret_cast<const char*>(input->end) : cur;
  const char* start = cur;
  while (start > base && start[-1] != '\n' && start[-1] != '\r') --start;
  const char* stop = start;
  int characters = 0;
  for (; stop < end && *stop != '\n' && *stop != '\r' && *stop != '\0'; ++stop) {
    // UTF-8 continuation bytes are not counted, so a two-byte "é" counts once and the cut falls
    // before the 41st character, not inside one.
    if ((static_cast<unsigned char>(*stop) & 0xC0) != 0x80 && characters++ == 40) break;
  }
  return std::string(start, stop);
}

void keep_first_fault(void* user, xmlErrorPtr error) {
  auto* ctxt = static_cast<xmlParserCtxt*>(user);
  if (ctxt == nullptr || ctxt->_private == nullptr || error == nullptr) return;
  auto* seen = static_cast<FaultSeen*>(ctxt->_private);
  const bool fatal = error->level == XML_ERR_FATAL;
  // A fatal fault may replace a lesser one, but nothing replaces a fatal: warning, fatal, fatal
  // keeps the second.
  if (seen->fatal || (seen->seen && !fatal)) return;
  seen->seen = true;
  seen->fatal = fatal;
  std::string reason = error->message != nullptr ? error->message : "";
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  // The excerpt is copied now, while the parser's input still stands at the fault.
  seen->fault = {std::move(reason), error->line, source_line(ctxt->input)};
}

void ignore_message(void*, const char*, ...) {}

// While it lives, libxml2's generic error channel, which reports a few faults
// (encoding conversion among them) outside the parser's own handler, writes
// nothing to standard error; every fault still reaches keep_first_fault.
class QuietGenericErrors {
 public:
  QuietGenericErrors() : context_(xmlGenericErrorContext), handler_(xmlGenericError) {
    xmlSetGenericErrorFunc(nullptr, ignore_message);
  }
  QuietGenericErrors(const QuietGenericErrors&) = delete;
  QuietGenericErrors& operator=(const QuietGenericErrors&) = delete;
  ~QuietGenericErrors() { xmlSetGenericErrorFunc(context_, handler_); }

 private:
  void* context_;
  xmlGenericErrorFunc handler_;
};

}  // namespace

Parsed parse(std::string_view text, int options) {
  static const bool initialised = (xmlInitParser(), true);
  (void)initialised;
  Parsed result;
  // The read takes its length as an int, so a larger size would not survive the cast below.
  if (text.size() > std::size_t(INT_MAX)) {
    result.fault = {"Document is too large", 1, {}};
    return result;
  }
  const ParserPtr ctxt(xmlNewParserCtxt());
  if (!ctxt) throw std::bad_alloc();
  FaultSeen seen;
  ctxt->_private = &seen;
  ctxt->sax->serror = keep_first_fault;
  const QuietGenericErrors quiet;
  result.doc.reset(xmlCtxtReadMemory(ctxt.get(), text.data(), int(text.size()), nullptr, nullptr,
                                     options | XML_PARSE_NONET));
  // seen is destroyed before ctxt, so the context must not keep pointing at it.
  ctxt->_private = nullptr;
  // When a document does come back, lesser faults are dropped and fault stays empty.
  if (!result.doc) {
    result.fault =
        seen.seen ? std::move(seen.fault) : ParseFault{"Document is not well-formed", 0, {}};
  }
  return result;
}

}  // namespace quenlar::xml
