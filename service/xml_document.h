// The libxml2 owners and helpers shared by the readers of replies, service
// descriptions and requests. Internal: include it only from their sources.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>

namespace quenlar::xml {

struct DocFree {
  void operator()(xmlDoc* doc) const noexcept { xmlFreeDoc(doc); }
};
struct ParserFree {
  void operator()(xmlParserCtxt* ctxt) const noexcept { xmlFreeParserCtxt(ctxt); }
};
struct TextFree {
  void operator()(xmlChar* text) const noexcept { xmlFree(text); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;
using ParserPtr = std::unique_ptr<xmlParserCtxt, ParserFree>;
using TextPtr = std::unique_ptr<xmlChar, TextFree>;

// The text libxml2 holds, or an empty view for none.
inline std::string_view text_of(const xmlChar* text) {
  return text == nullptr ? std::string_view()
                         : std::string_view(reinterpret_cast<const char*>(text));
}

// The namespace an element is in, empty for none.
inline std::string_view namespace_of(const xmlNode* node) {
  return node->ns != nullptr ? text_of(node->ns->href) : std::string_view();
}

inline std::string_view namespace_of(const xmlAttr* attr) {
  return attr->ns != nullptr ? text_of(attr->ns->href) : std::string_view();
}

// An element of namespace ns named name.
inline bool is_element(const xmlNode* node, std::string_view ns, std::string_view name) {
  return node->type == XML_ELEMENT_NODE && namespace_of(node) == ns && text_of(node->name) == name;
}

// The first fault the parser met: a fatal one before any lesser one.
struct ParseFault {
  std::string reason;  // the parser's text, without its line break
  int line = 0;
  std::string excerpt;  // up to 40 characters of the line it was found on
};

// A document, or the fault that kept it from being read.
struct Parsed {
  DocPtr doc;
  ParseFault fault;
};

// Parses text with libxml2's options (XML_PARSE_NONET is always added).
// Nothing is written to standard error; a fault ends up in the result.
Parsed parse(std::string_view text, int options);

}  // namespace quenlar::xml
