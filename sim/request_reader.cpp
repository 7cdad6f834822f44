#include "sim/request_reader.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace quenlar::sim {

namespace {

constexpr std::string_view kEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view kEncodingNs = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr std::string_view kXsdNs = "http://www.w3.org/2001/XMLSchema";
constexpr std::string_view kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct ParserFree {
  void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};
struct XmlFree {
  void operator()(xmlChar* text) const { xmlFree(text); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;
using ParserPtr = std::unique_ptr<xmlParserCtxt, ParserFree>;
using XmlText = std::unique_ptr<xmlChar, XmlFree>;

[[noreturn]] void fail(const std::string& message, std::string_view code = kFaultClient) {
  throw RequestError(message, code);
}

std::string_view view(const xmlChar* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

const xmlChar* xml(std::string_view text) { return reinterpret_cast<const xmlChar*>(text.data()); }

std::string_view local_name(const xmlNode* node) { return view(node->name); }

std::string_view namespace_of(const xmlNode* node) {
  return node->ns ? view(node->ns->href) : std::string_view();
}

std::string_view namespace_of(const xmlAttr* attr) {
  return attr->ns ? view(attr->ns->href) : std::string_view();
}

std::string quoted(std::string_view name) { return "<" + std::string(name) + ">"; }

std::string attr_name(const xmlAttr* attr) {
  std::string name;
  if (attr->ns && attr->ns->prefix) name.append(view(attr->ns->prefix)).append(":");
  return name.append(view(attr->name));
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The element children of node; white space between them and comments are
// passed over, any other content is an error.
std::vector<xmlNode*> element_children(xmlNode* node, const std::string& where) {
  std::vector<xmlNode*> out;
  for (xmlNode* child = node->children; child; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) {
      out.push_back(child);
    } else if (child->type == XML_COMMENT_NODE ||
               (child->type == XML_TEXT_NODE && is_blank(view(child->content)))) {
      continue;
    } else {
      fail(where + " holds content other than elements");
    }
  }
  return out;
}

// The value of an attribute in a namespace (none: no namespace), if present.
std::optional<std::string> attribute(xmlNode* node, std::string_view name,
                                     std::string_view ns = {}) {
  XmlText value(ns.empty() ? xmlGetNoNsProp(node, xml(name))
                           : xmlGetNsProp(node, xml(name), xml(ns)));
  if (!value) return std::nullopt;
  return std::string(view(value.get()));
}

struct AllowedAttr {
  std::string_view ns;
  std::string_view name;
};

// Fails on any attribute of node that is not in the allowed list.
void only_attributes(xmlNode* node, std::initializer_list<AllowedAttr> allowed,
                     const std::string& where) {
  for (xmlAttr* attr = node->properties; attr; attr = attr->next) {
    bool ok = false;
    for (const AllowedAttr& a : allowed) {
      ok = ok || (namespace_of(attr) == a.ns && view(attr->name) == a.name);
    }
    if (!ok) fail(where + " carries the unexpected attribute " + attr_name(attr));
  }
}

struct QName {
  std::string ns;
  std::string local;
};

// Resolves a prefixed name written in an attribute value at node.
QName resolve(xmlNode* node, std::string_view qname, const std::string& where) {
  const auto colon = qname.find(':');
  const std::string prefix(colon == std::string_view::npos ? "" : qname.substr(0, colon));
  std::string local(colon == std::string_view::npos ? qname : qname.substr(colon + 1));
  if (local.empty() || local.find(':') != std::string::npos) {
    fail(where + ": '" + std::string(qname) + "' is not a qualified name");
  }
  xmlNs* ns = xmlSearchNs(node->doc, node, prefix.empty() ? nullptr : xml(prefix));
  if (!ns) {
    if (prefix.empty()) return {"", std::move(local)};
    fail(where + ": the prefix '" + prefix + "' of '" + std::string(qname) + "' is not declared");
  }
  return {std::string(view(ns->href)), std::move(local)};
}

// Checks the xsi:type of node against a namespace and local name.
void expect_type(xmlNode* node, std::string_view ns, std::string_view local, std::string_view shown,
                 const std::string& where) {
  const auto type = attribute(node, "type", kXsiNs);
  if (!type) fail(where + " has no xsi:type; expected " + std::string(shown));
  const QName found = resolve(node, *type, where);
  if (found.ns != ns || found.local != local) {
    fail(where + " has xsi:type " + *type + "; expected " + std::string(shown));
  }
}

bool is_nil(xmlNode* node, const std::string& where) {
  const auto nil = attribute(node, "nil", kXsiNs);
  if (!nil) return false;
  if (*nil == "true" || *nil == "1") return true;
  if (*nil == "false" || *nil == "0") return false;
  fail(where + ": xsi:nil must be true or false");
}

// The character content of a simple-valued element.
std::string simple_content(xmlNode* node, const std::string& where) {
  std::string out;
  for (xmlNode* child = node->children; child; child = child->next) {
    if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
      out.append(view(child->content));
    } else if (child->type != XML_COMMENT_NODE) {
      fail(where + " must hold text only");
    }
  }
  return out;
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<double> parse_double(std::string_view text) {
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "INF") return std::numeric_limits<double>::infinity();
  if (text == "-INF") return -std::numeric_limits<double>::infinity();
  // [+-]? (digits (. digits?)? | . digits) ([eE] [+-]? digits)?
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++mantissa_digits;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return std::nullopt;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
    if (!all_digits(rest.substr(i))) return std::nullopt;
    i = rest.size();
  }
  if (i != rest.size()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return negative ? -value : value;
}

std::optional<std::int32_t> parse_int(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  const bool negative = !digits.empty() && digits[0] == '-';
  if (!all_digits(negative ? digits.substr(1) : digits)) return std::nullopt;
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

int two_digits(std::string_view text, std::size_t at) {
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

class Reader {
 public:
  explicit Reader(std::string_view service_ns) : service_ns_(service_ns) {}

  SoapRequest read(xmlDoc* doc);

 private:
  xmlNode* body_of(xmlNode* envelope);
  void index_objects(const std::vector<xmlNode*>& objects);
  Dto read_reference(xmlNode* ref, std::string_view class_name, const std::string& where);
  Dto read_object(xmlNode* node, std::string_view class_name, const std::string& where);
  void read_field(xmlNode* node, const FieldSpec& field, Dto& dto, const std::string& where);
  std::vector<Dto> read_array(xmlNode* node, FieldKind kind, const std::string& where);
  std::string_view service_ns_;
  std::map<std::string, xmlNode*, std::less<>> objects_;
  std::set<std::string, std::less<>> referenced_;
  std::set<std::string, std::less<>> reading_;
};

SoapRequest Reader::read(xmlDoc* doc) {
  xmlNode* envelope = xmlDocGetRootElement(doc);
  if (!envelope) fail("The request holds no document element");
  if (local_name(envelope) != "Envelope") {
    fail("The document element is " + quoted(local_name(envelope)) + ", not a SOAP Envelope");
  }
  if (namespace_of(envelope) != kEnvelopeNs) {
    fail("The Envelope is not in the SOAP 1.1 envelope namespace", kFaultVersionMismatch);
  }
  xmlNode* body = body_of(envelope);

  const auto style = attribute(body, "encodingStyle", kEnvelopeNs);
  if (!style) fail("The Body carries no encodingStyle attribute");
  if (*style != kEncodingNs) {
    fail("The Body's encodingStyle is '" + *style + "', not the SOAP 1.1 encoding");
  }

  std::vector<xmlNode*> entries = element_children(body, "The Body");
  if (entries.empty()) fail("The Body holds no operation element");
  xmlNode* call = entries.front();
  if (namespace_of(call) != service_ns_) {
    fail("The operation element " + quoted(local_name(call)) + " is not in the service namespace " +
         std::string(service_ns_));
  }
  SoapRequest request;
  request.operation = find_operation(local_name(call));
  if (!request.operation) fail("No such operation '" + std::string(local_name(call)) + "'");
  const std::string op_name(request.operation->name);

  index_objects({entries.begin() + 1, entries.end()});

  const std::vector<xmlNode*> params = element_children(call, quoted(op_name));
  if (params.size() != 2 || local_name(params[0]) != "in0" || local_name(params[1]) != "in1" ||
      params[0]->ns || params[1]->ns) {
    fail(quoted(op_name) + " must hold exactly the parameters <in0> and <in1>, in this order");
  }
  request.in0 = read_reference(params[0], request.operation->request_class, op_name + ".in0");
  request.in1 = read_reference(params[1], "UsuarioFarmaciaDTO", op_name + ".in1");

  for (const auto& [id, node] : objects_) {
    if (!referenced_.contains(id)) {
      fail("The Body element " + quoted(local_name(node)) + " with id \"" + id +
           "\" is not referred to");
    }
  }
  return request;
}

xmlNode* Reader::body_of(xmlNode* envelope) {
  const std::vector<xmlNode*> parts = element_children(envelope, "The Envelope");
  std::size_t at = 0;
  if (at < parts.size() && local_name(parts[at]) == "Header" &&
      namespace_of(parts[at]) == kEnvelopeNs) {
    for (xmlNode* entry : element_children(parts[at], "The Header")) {
      const auto must = attribute(entry, "mustUnderstand", kEnvelopeNs);
      if (must && (*must == "1" || *must == "true")) {
        fail("The header entry " + quoted(local_name(entry)) + " is not understood",
             kFaultMustUnderstand);
      }
    }
    ++at;
  }
  if (at >= parts.size() || local_name(parts[at]) != "Body" ||
      namespace_of(parts[at]) != kEnvelopeNs) {
    fail("The Envelope holds no SOAP 1.1 Body");
  }
  if (at + 1 != parts.size()) {
    fail("The Envelope holds " + quoted(local_name(parts[at + 1])) + " after the Body");
  }
  return parts[at];
}

void Reader::index_objects(const std::vector<xmlNode*>& objects) {
  for (xmlNode* node : objects) {
    const auto id = attribute(node, "id");
    if (!id) {
      fail("The Body element " + quoted(local_name(node)) +
           " after the operation element carries no id");
    }
    if (!objects_.emplace(*id, node).second) fail("Two Body elements carry the id \"" + *id + "\"");
  }
}

Dto Reader::read_reference(xmlNode* ref, std::string_view class_name, const std::string& where) {
  only_attributes(ref, {{"", "href"}}, where);
  const auto href = attribute(ref, "href");
  if (!href) fail(where + " must refer to a " + std::string(class_name) + " with an href");
  if (ref->children) fail(where + " must be empty besides its href");
  if (href->size() < 2 || (*href)[0] != '#') {
    fail(where + ": the href \"" + *href + "\" is not of the form #id");
  }
  const std::string id = href->substr(1);
  auto target = objects_.find(id);
  if (target == objects_.end()) {
    fail(where + ": the href \"" + *href + "\" refers to no element of the Body");
  }
  referenced_.insert(id);
  if (reading_.contains(id)) fail(where + ": the href \"" + *href + "\" refers to itself");
  reading_.insert(id);
  Dto dto =
      read_object(target->second, class_name, std::string(class_name) + " (id \"" + id + "\")");
  reading_.erase(id);
  return dto;
}

Dto Reader::read_object(xmlNode* node, std::string_view class_name, const std::string& where) {
  only_attributes(node, {{"", "id"}, {kXsiNs, "type"}}, where);
  expect_type(node, service_ns_, class_name, "the service's " + std::string(class_name), where);
  const std::span<const FieldSpec> fields = fields_of(class_name);
  const std::vector<xmlNode*> children = element_children(node, where);
  Dto dto{std::string(class_name)};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string field_where = where + " field " + quoted(fields[i].name);
    if (i >= children.size()) fail(field_where + " is missing");
    xmlNode* child = children[i];
    if (local_name(child) != fields[i].name || child->ns) {
      const bool elsewhere = std::any_of(children.begin(), children.end(), [&](xmlNode* c) {
        return local_name(c) == fields[i].name;
      });
      fail(field_where +
           (elsewhere ? " is out of order or qualified; found " : " is missing; found ") +
           quoted(local_name(child)) + " in its place");
    }
    read_field(child, fields[i], dto, field_where);
  }
  if (children.size() > fields.size()) {
    fail(where + " holds the unexpected element " + quoted(local_name(children[fields.size()])));
  }
  return dto;
}

void Reader::read_field(xmlNode* node, const FieldSpec& field, Dto& dto, const std::string& where) {
  switch (field.kind) {
    case FieldKind::Text:
      only_attributes(node, {{kXsiNs, "type"}}, where);
      expect_type(node, kXsdNs, "string", "xsd:string", where);
      dto.set_text(field.name, simple_content(node, where));
      return;
    case FieldKind::Double: {
      only_attributes(node, {{kXsiNs, "type"}}, where);
      expect_type(node, kXsdNs, "double", "xsd:double", where);
      const std::string text = simple_content(node, where);
      const auto value = parse_double(text);
      if (!value) fail(where + ": '" + text + "' is not a valid xsd:double");
      dto.set_number(field.name, *value);
      return;
    }
    case FieldKind::Int: {
      only_attributes(node, {{kXsiNs, "type"}}, where);
      expect_type(node, kXsdNs, "int", "xsd:int", where);
      const std::string text = simple_content(node, where);
      const auto value = parse_int(text);
      if (!value) fail(where + ": '" + text + "' is not a valid xsd:int");
      dto.set_integer(field.name, *value);
      return;
    }
    case FieldKind::DateTime: {
      only_attributes(node, {{kXsiNs, "type"}, {kXsiNs, "nil"}}, where);
      if (is_nil(node, where)) {
        if (attribute(node, "type", kXsiNs))
          expect_type(node, kXsdNs, "dateTime", "xsd:dateTime", where);
        if (node->children) fail(where + " is nil but not empty");
        dto.set_date_time(field.name, std::nullopt);
        return;
      }
      expect_type(node, kXsdNs, "dateTime", "xsd:dateTime", where);
      const std::string text = simple_content(node, where);
      if (!is_xsd_date_time(text)) fail(where + ": '" + text + "' is not a valid xsd:dateTime");
      dto.set_date_time(field.name, text);
      return;
    }
    case FieldKind::MedicamentoArray:
    case FieldKind::ItemPesquisaArray:
      dto.set_array(field.name, read_array(node, field.kind, where));
      return;
  }
}

std::vector<Dto> Reader::read_array(xmlNode* node, FieldKind kind, const std::string& where) {
  only_attributes(node, {{kXsiNs, "type"}, {kEncodingNs, "arrayType"}}, where);
  expect_type(node, kEncodingNs, "Array", "SOAP-ENC:Array", where);
  const std::string_view item = item_class(kind);
  const auto array_type = attribute(node, "arrayType", kEncodingNs);
  if (!array_type) fail(where + " has no SOAP-ENC:arrayType");
  const auto bracket = array_type->find('[');
  if (bracket == std::string::npos || array_type->back() != ']') {
    fail(where + ": the arrayType '" + *array_type + "' is not of the form type[n]");
  }
  const QName type = resolve(node, std::string_view(*array_type).substr(0, bracket), where);
  if (type.ns != service_ns_ || type.local != item) {
    fail(where + ": the arrayType '" + *array_type + "' does not name the service's " +
         std::string(item));
  }
  const std::string size = array_type->substr(bracket + 1, array_type->size() - bracket - 2);
  const std::vector<xmlNode*> items = element_children(node, where);
  if (!all_digits(size) || size != std::to_string(items.size())) {
    fail(where + ": the arrayType '" + *array_type + "' does not match its " +
         std::to_string(items.size()) + " item(s)");
  }
  std::vector<Dto> out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    out.push_back(read_reference(items[i], item, where + " item " + std::to_string(i + 1)));
  }
  return out;
}

}  // namespace

bool is_xsd_date_time(std::string_view text) {
  // -?YYYY-MM-DDThh:mm:ss(.s+)?(Z|(+|-)hh:mm)?
  std::size_t at = text.starts_with('-') ? 1 : 0;
  std::size_t year_end = at;
  while (year_end < text.size() && text[year_end] >= '0' && text[year_end] <= '9') ++year_end;
  const std::size_t year_digits = year_end - at;
  if (year_digits < 4 || (year_digits > 4 && text[at] == '0')) return false;
  const std::string_view rest = text.substr(year_end);
  const auto digits_at = [&](std::initializer_list<std::size_t> positions) {
    for (std::size_t p : positions) {
      if (p >= rest.size() || rest[p] < '0' || rest[p] > '9') return false;
    }
    return true;
  };
  if (rest.size() < 15 || rest[0] != '-' || rest[3] != '-' || rest[6] != 'T' || rest[9] != ':' ||
      rest[12] != ':' || !digits_at({1, 2, 4, 5, 7, 8, 10, 11, 13, 14})) {
    return false;
  }
  long year = 0;
  std::from_chars(text.data() + at, text.data() + year_end, year);
  if (year == 0 && year_digits == 4) return false;
  const int month = two_digits(rest, 1), day = two_digits(rest, 4);
  const int hour = two_digits(rest, 7), minute = two_digits(rest, 10),
            second = two_digits(rest, 13);
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return false;
  if (minute > 59 || second > 59 || hour > 24) return false;
  std::size_t p = 15;
  bool fraction_nonzero = false;
  if (p < rest.size() && rest[p] == '.') {
    const std::size_t start = ++p;
    while (p < rest.size() && rest[p] >= '0' && rest[p] <= '9')
      fraction_nonzero |= rest[p++] != '0';
    if (p == start) return false;
  }
  if (hour == 24 && (minute != 0 || second != 0 || fraction_nonzero)) return false;
  const std::string_view zone = rest.substr(p);
  if (zone.empty() || zone == "Z") return true;
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return false;
  for (std::size_t i : {1, 2, 4, 5}) {
    if (zone[i] < '0' || zone[i] > '9') return false;
  }
  const int zone_hours = two_digits(zone, 1), zone_minutes = two_digits(zone, 4);
  return zone_minutes <= 59 && (zone_hours < 14 || (zone_hours == 14 && zone_minutes == 0));
}

SoapRequest read_request(std::string_view document, std::string_view service_namespace) {
  if (document.empty()) fail("The request body is empty");
  if (document.size() > static_cast<std::size_t>(INT_MAX)) fail("The request body is too large");
  ParserPtr parser(xmlNewParserCtxt());
  if (!parser) fail("Out of memory", kFaultServer);
  DocPtr doc(xmlCtxtReadMemory(parser.get(), document.data(), static_cast<int>(document.size()),
                               nullptr, nullptr,
                               XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) {
    const xmlError* error = xmlCtxtGetLastError(parser.get());
    std::string text = error && error->message ? error->message : "unknown error";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    fail("The request is not well-formed XML (line " + std::to_string(error ? error->line : 0) +
         "): " + text);
  }
  if (doc->intSubset || doc->extSubset) {
    fail("A SOAP message must not contain a document type declaration");
  }
  return Reader(service_namespace).read(doc.get());
}

}  // namespace quenlar::sim
