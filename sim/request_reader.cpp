/*
 * Turns a SOAP 1.1 message in the RPC/encoded style into an operation plus two filled Dto objects,
 * or throws a RequestError that carries a fault code. read_request parses the text and hands the
 * tree to a Reader, which checks the envelope, picks the operation, indexes the Body elements that
 * follow it by id and then descends from the two parameters: slot, object, field, array and back
 * to slot. One walk serves two readings: the strict one refuses what departs from the documented
 * form, the lenient one accepts a fixed set of deviations and collects them as notes. The index
 * must be complete before the first parameter is read, because an href may name any later Body
 * element. The Reader's sets of ids carry state across the recursion, to detect objects that
 * contain themselves and elements nobody refers to.
 */
#include "sim/request_reader.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "service/xml_document.h"

namespace quenlar::sim {

namespace {

constexpr std::string_view kEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view kEncodingNs = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr std::string_view kXsdNs = "http://www.w3.org/2001/XMLSchema";
constexpr std::string_view kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";

using xml::namespace_of;
using xml::text_of;
using XmlText = xml::TextPtr;

// Being noreturn, it lets callers use a pointer or optional right after the check that would have
// failed, without an else branch. Without an explicit code the fault blames the client.
[[noreturn]] void fail(const std::string& message, std::string_view code = kFaultClient) {
  throw RequestError(message, code);
}

// Adds no terminator, while libxml2 expects one: pass a literal, one of the constants above or a
// whole std::string, not a substring view.
const xmlChar* as_xml(std::string_view text) {
  return reinterpret_cast<const xmlChar*>(text.data());
}

// libxml2 keeps the prefix in node->ns, so this is the bare name; callers that care about the
// namespace have to compare it separately.
std::string_view local_name(const xmlNode* node) { return text_of(node->name); }

std::string quoted(std::string_view name) { return "<" + std::string(name) + ">"; }

// Rebuilds the name with the prefix the sender wrote, for messages. Comparisons go by namespace
// instead, since the prefix is the sender's free choice.
std::string attr_name(const xmlAttr* attr) {
  std::string name;
  if (attr->ns && attr->ns->prefix) name.append(text_of(attr->ns->prefix)).append(":");
  return name.append(text_of(attr->name));
}

// Empty text counts as blank, as the search finds nothing in it either.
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
               (child->type == XML_TEXT_NODE && is_blank(text_of(child->content)))) {
      continue;
    } else {
      // A CDATA section or a processing instruction ends up here even if it holds just white
      // space, since the blank test is applied to plain text nodes alone.
      fail(where + " holds content other than elements");
    }
  }
  return out;
}

// The value of an attribute in a namespace (none: no namespace), if present.
std::optional<std::string> attribute(xmlNode* node, std::string_view name,
                                     std::string_view ns = {}) {
  // The namespace is null, not empty, when none is wanted: libxml2 then matches attributes that
  // are in no namespace.
  const xmlAttr* attr = xmlHasNsProp(node, as_xml(name), ns.empty() ? nullptr : as_xml(ns));
  if (!attr) return std::nullopt;
  // Most values are one text node, read in place; libxml2 joins any other.
  const xmlNode* only = attr->type == XML_ATTRIBUTE_NODE ? attr->children : nullptr;
  // An attribute written as name="" has no child node, so it takes the slower call below and comes
  // back as a present, empty string. Callers can thus tell an empty value from a missing
  // attribute. The type test above matters because libxml2 may return a DTD declaration here in
  // the guise of an xmlAttr.
  if (only && !only->next && only->type == XML_TEXT_NODE) {
    return std::string(text_of(only->content));
  }
  // libxml2 allocates this string and leaves it to the caller, hence the owning XmlText and the
  // copy into a std::string before it goes out of scope.
  XmlText value(ns.empty() ? xmlGetNoNsProp(node, as_xml(name))
                           : xmlGetNsProp(node, as_xml(name), as_xml(ns)));
  if (!value) return std::nullopt;
  return std::string(text_of(value.get()));
}

// Holds the namespace URI in place of the prefix, so two names compare equal whatever prefixes the
// documents bind to that URI.
struct QName {
  std::string ns;
  std::string local;
};

// Resolves a prefixed name written in an attribute value at node.
QName resolve(xmlNode* node, std::string_view qname, const std::string& where) {
  // The split is at the first colon: "enc:Array" gives the prefix "enc" and the local name
  // "Array".
  const auto colon = qname.find(':');
  const std::string prefix(colon == std::string_view::npos ? "" : qname.substr(0, colon));
  std::string local(colon == std::string_view::npos ? qname : qname.substr(colon + 1));
  // Rejects "enc:", whose local part is empty, and "a:b:c", whose local part "b:c" still has a
  // colon.
  if (local.empty() || local.find(':') != std::string::npos) {
    fail(where + ": '" + std::string(qname) + "' is not a qualified name");
  }
  // The search climbs from node through its ancestors, so node must be the element that carries
  // the attribute; elsewhere the same prefix may be bound to another URI. A null prefix asks for
  // the default namespace.
  xmlNs* ns = xmlSearchNs(node->doc, node, prefix.empty() ? nullptr : as_xml(prefix));
  if (!ns) {
    // A name without a prefix is legal where no default namespace is declared; it is then in no
    // namespace, and the caller's comparison decides whether that will do.
    if (prefix.empty()) return {"", std::move(local)};
    fail(where + ": the prefix '" + prefix + "' of '" + std::string(qname) + "' is not declared");
  }
  return {std::string(text_of(ns->href)), std::move(local)};
}

// The character content of a simple-valued element.
std::string simple_content(xmlNode* node, const std::string& where) {
  // Pieces split by comments or CDATA are joined: 12, a comment and 34 read as "1234". White space
  // is kept, as it belongs to a text value; numbers and date-times are trimmed later, under the
  // lenient reading.
  std::string out;
  for (xmlNode* child = node->children; child; child = child->next) {
    if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
      out.append(text_of(child->content));
    } else if (child->type != XML_COMMENT_NODE) {
      fail(where + " must hold text only");
    }
  }
  return out;
}

// Empty text is refused, which is what makes an exponent without digits or a lone sign invalid in
// the number parsers.
bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Checks the xsd:double grammar by hand and leaves the conversion to std::from_chars, which alone
// would also accept spellings such as "inf" and would refuse a leading plus. For "+1.5E+2" the
// sign is dropped, two mantissa digits are counted, the exponent passes and the result is 150.
std::optional<double> parse_double(std::string_view text) {
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "INF") return std::numeric_limits<double>::infinity();
  if (text == "-INF") return -std::numeric_limits<double>::infinity();
  // [+-]? (digits (. digits?)? | . digits) ([eE] [+-]? digits)?
  std::string_view rest = text;
  bool negative = false;
  // The sign is taken off here because from_chars takes no leading plus. A second sign, as in
  // "+-1", is then met where a digit or point is due and fails the mantissa count.
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  std::size_t i = 0;
  // Counts digits on both sides of the point together, so "5." and ".5" pass while "." fails.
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
    // Covers "1e" and "1e+", where nothing is left to convert, as well as stray characters after
    // the exponent.
    if (!all_digits(rest.substr(i))) return std::nullopt;
    i = rest.size();
  }
  if (i != rest.size()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  // The grammar is settled by now, so what is caught here is mainly magnitude: "1e999" has a valid
  // form but does not fit a double and is refused instead of becoming infinity.
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  // Negating at the end also keeps the sign of "-0", which yields negative zero.
  return negative ? -value : value;
}

std::optional<std::int32_t> parse_int(std::string_view text) {
  std::string_view digits = text;
  // from_chars accepts a minus but no plus, so the plus has to go first.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  const bool negative = !digits.empty() && digits[0] == '-';
  if (!all_digits(negative ? digits.substr(1) : digits)) return std::nullopt;
  std::int32_t value = 0;
  // The minus stays in the converted text so that -2147483648 fits, which negating a parsed
  // 2147483648 would not allow. A value out of range, such as 2147483648, sets ec and gives no
  // result.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Checks nothing: both characters must exist and be digits, which is_xsd_date_time establishes
// before each use. "07" at the given position gives 0 * 10 + 7 = 7.
int two_digits(std::string_view text, std::size_t at) {
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

bool is_xml_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The deviations from the documented form that the lenient reading accepts,
// each with the text of its note.
enum class Deviation {
  EncodingStyleElsewhere,
  NoEncodingStyle,
  ParameterOrder,
  Qualified,
  InlineObject,
  ValueByHref,
  ArrayByHref,
  ExtraAttribute,
  NoXsiType,
  EncodedType,
  NilValue,
  NilArray,
  FieldOrder,
  MissingField,
  ArrayType,
  Blanks,
  Unreferenced,
};

// A new Deviation needs a row here, because Notes::texts uses the row it finds without testing for
// the end of the table. The order of rows is free, as the lookup goes by kind.
constexpr std::pair<Deviation, std::string_view> kDeviationTexts[] = {
    {Deviation::EncodingStyleElsewhere, "encodingStyle declared on another element than the Body"},
    {Deviation::NoEncodingStyle, "no encodingStyle in effect; read as SOAP encoding"},
    {Deviation::ParameterOrder, "parameters in another order than in0, in1"},
    {Deviation::Qualified, "namespace-qualified parameter or field"},
    {Deviation::InlineObject,
     "object written inline rather than as an href to a multi-ref element"},
    {Deviation::ValueByHref, "simple value given as an href to a multi-ref element"},
    {Deviation::ArrayByHref, "array given as an href to a multi-ref element"},
    {Deviation::ExtraAttribute, "attribute beyond the documented ones, ignored"},
    {Deviation::NoXsiType, "value without xsi:type, read as its declared type"},
    {Deviation::EncodedType,
     "xsi:type of an equivalent type (SOAP-ENC simple type, named array type)"},
    {Deviation::NilValue, "xsi:nil on a text or number, read as empty or 0"},
    {Deviation::NilArray, "nil array, read as empty"},
    {Deviation::FieldOrder, "fields out of their declared order"},
    {Deviation::MissingField, "field missing, read as its default"},
    {Deviation::ArrayType, "SOAP-ENC:arrayType missing or not matching the items"},
    {Deviation::Blanks, "blanks around a number or date-time, trimmed"},
    {Deviation::Unreferenced, "Body element that nothing refers to, ignored"},
};

// The notes of one reading: one per kind of deviation, with the first few places.
class Notes {
 public:
  // Entries stay in the order in which their kinds first occurred, and texts() keeps that order.
  void add(Deviation kind, std::string place) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.kind == kind; });
    // The insertion may move the vector's storage, so the iterator is replaced by the one insert
    // returns.
    if (it == entries_.end()) it = entries_.insert(entries_.end(), Entry{kind, {}, 0});
    // An object that several hrefs name is read once per href and would report the same place each
    // time; a place already stored is not counted again.
    if (std::find(it->places.begin(), it->places.end(), place) != it->places.end()) return;
    ++it->count;
    // The count goes on after the list of places is full, so the text can tell how many are left
    // out.
    if (it->places.size() < kShownPlaces) it->places.push_back(std::move(place));
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const Entry& e : entries_) {
      std::string text(std::find_if(std::begin(kDeviationTexts), std::end(kDeviationTexts),
                                    [&](const auto& row) { return row.first == e.kind; })
                           ->second);
      for (std::size_t i = 0; i < e.places.size(); ++i) {
        text.append(i == 0 ? ": " : ", ").append(e.places[i]);
      }
      // With a count of 5 and three places stored, the note ends in " and 2 more".
      if (e.count > e.places.size()) {
        text.append(" and ").append(std::to_string(e.count - e.places.size())).append(" more");
      }
      out.push_back(std::move(text));
    }
    return out;
  }

 private:
  static constexpr std::size_t kShownPlaces = 3;
  // count is at least places.size(), so the subtraction in texts() cannot wrap round.
  struct Entry {
    Deviation kind;
    std::vector<std::string> places;
    std::size_t count;
  };
  std::vector<Entry> entries_;
};

// A name by namespace URI and local part, used for attributes and, in check_type, for an
// equivalent type. Both members are views, so the text behind them must outlive the value.
struct AttrName {
  std::string_view ns;
  std::string_view name;
  bool operator==(const AttrName&) const = default;
};

constexpr AttrName kId{"", "id"};
constexpr AttrName kHref{"", "href"};
constexpr AttrName kXsiType{kXsiNs, "type"};
constexpr AttrName kXsiNil{kXsiNs, "nil"};
constexpr AttrName kArrayType{kEncodingNs, "arrayType"};
constexpr AttrName kRoot{kEncodingNs, "root"};
constexpr AttrName kEncodingStyle{kEnvelopeNs, "encodingStyle"};

// Beyond this many objects a request is refused: hrefs may name one object many times.
constexpr std::size_t kMaxObjects = 10'000;

// Reads one document: the index, notes and counters fill up during read() and are not reset, so a
// second document needs a new Reader. The node pointers it holds belong to the xmlDoc, which must
// stay alive throughout.
class Reader {
 public:
  // Keeps a view of the namespace, not a copy; the caller's text must outlive the Reader.
  Reader(std::string_view service_ns, Reading reading)
      : service_ns_(service_ns), strict_(reading == Reading::Strict) {}

  SoapRequest read(xmlDoc* doc);

 private:
  // Records a deviation, or under the strict reading fails with strict_message.
  void deviate(Deviation kind, std::string place, const std::string& strict_message);
  // Fails on an attribute that neither reading allows; notes those that only
  // the lenient reading allows.
  void check_attributes(xmlNode* node, std::initializer_list<AttrName> documented,
                        std::initializer_list<AttrName> tolerated, const std::string& where);
  // Checks the encodingStyle in effect at node (lenient reading only).
  void check_encoding(xmlNode* node, const std::string& where);
  // Checks the xsi:type of node: ns and local name, or in the lenient reading
  // an equivalent, or none.
  void check_type(xmlNode* node, std::string_view ns, std::string_view local,
                  std::string_view shown, const std::string& where,
                  std::optional<AttrName> equivalent);
  bool is_nil(xmlNode* node, const std::string& where);
  xmlNode* body_of(xmlNode* envelope);
  std::pair<xmlNode*, xmlNode*> parameters(xmlNode* call, const std::string& op_name);
  void index_objects(const std::vector<xmlNode*>& objects);
  xmlNode* follow(xmlNode* ref, const std::string& where);
  Dto read_slot(xmlNode* slot, std::string_view class_name, const std::string& where);
  Dto read_object(xmlNode* node, std::string_view class_name, const std::string& where,
                  bool multi_ref);
  void read_fields_in_order(xmlNode* node, std::span<const FieldInfo> fields, Dto& dto,
                            const std::string& where);
  void read_fields_by_name(xmlNode* node, std::span<const FieldInfo> fields, Dto& dto,
                           const std::string& where);
  void read_field(xmlNode* node, const FieldInfo& field, Dto& dto, const std::string& where);
  // The text of a simple value: the element's own, or that of the element its
  // href names; none for a nil value.
  std::optional<std::string> simple_value(xmlNode* node, std::string_view xsd_type,
                                          bool nil_documented, const std::string& where);
  std::vector<Dto> read_array(xmlNode* node, FieldKind kind, const std::string& where);

  std::string_view service_ns_;
  const bool strict_;
  Notes notes_;
  std::size_t objects_read_ = 0;
  // Maps each id to its Body element. It is filled once by index_objects and then just looked up.
  std::map<std::string, xmlNode*, std::less<>> objects_;
  // Ids that some href has named. It grows during the whole reading, and what is in objects_ but
  // not here at the end is unreferenced.
  std::set<std::string, std::less<>> referenced_;
  // Ids of the objects entered by href and not yet finished, that is, the current path of the
  // recursion. Unlike referenced_, it loses an id again once that object is done.
  std::set<std::string, std::less<>> reading_;
  // Elements whose encodingStyle was read: true for the SOAP encoding, false
  // for a blank one, which claims nothing.
  std::map<const xmlNode*, bool> soap_encoded_;
};

void Reader::deviate(Deviation kind, std::string place, const std::string& strict_message) {
  // Code after a call to deviate runs under the lenient reading alone, so callers may go on to
  // read the deviating form without testing strict_ themselves.
  if (strict_) fail(strict_message);
  notes_.add(kind, std::move(place));
}

void Reader::check_attributes(xmlNode* node, std::initializer_list<AttrName> documented,
                              std::initializer_list<AttrName> tolerated, const std::string& where) {
  // Namespace declarations do not turn up here, since libxml2 keeps them in the node's nsDef list
  // and not among its properties.
  for (xmlAttr* attr = node->properties; attr; attr = attr->next) {
    const AttrName name{namespace_of(attr), text_of(attr->name)};
    if (std::find(documented.begin(), documented.end(), name) != documented.end()) continue;
    const std::string message = where + " carries the unexpected attribute " + attr_name(attr);
    // The order of tests sets the outcome: documented attributes pass, those in neither list fail
    // under both readings, and what remains fails or is noted depending on the reading.
    if (std::find(tolerated.begin(), tolerated.end(), name) == tolerated.end()) fail(message);
    // The lenient reading notes each of these where it reads them.
    if (name == kEncodingStyle || name == kHref || name == kXsiNil) {
      if (strict_) fail(message);
      continue;
    }
    deviate(Deviation::ExtraAttribute, where + " " + attr_name(attr), message);
  }
}

void Reader::check_encoding(xmlNode* node, const std::string& where) {
  // The strict reading has no need of the walk: read() has checked the Body's own style, and
  // check_attributes refuses the attribute on the elements below.
  if (strict_) return;
  // encodingStyle applies to an element and its descendants until an inner one overrides it, so
  // the nearest declaration decides. The climb ends at the document node, which is not an element.
  for (xmlNode* at = node; at && at->type == XML_ELEMENT_NODE; at = at->parent) {
    if (!xmlHasNsProp(at, as_xml("encodingStyle"), as_xml(kEnvelopeNs))) continue;
    // Most values share the style of one element, the Body: read it once.
    const auto known = soap_encoded_.find(at);
    if (known != soap_encoded_.end()) {
      // A blank style withdraws the claim made further out, so the search stops here and does not
      // go on to the ancestors; the result is the same note as for no style at all.
      if (!known->second) break;
      // Both halves are needed: a field might also be named Body, and just the child of the
      // document element is the documented place.
      if (local_name(at) != "Body" || at->parent != xmlDocGetRootElement(at->doc)) {
        notes_.add(Deviation::EncodingStyleElsewhere, quoted(local_name(at)));
      }
      return;
    }
    const auto style = attribute(at, "encodingStyle", kEnvelopeNs);
    // The dereference relies on xmlHasNsProp having found the attribute above.
    if (style->find_first_not_of(" \t\r\n") == std::string::npos) {  // no claims
      soap_encoded_.emplace(at, false);
      break;
    }
    bool soap_encoding = false;
    // The value may list several URIs separated by white space. Each pass cuts one off the front
    // and compares it whole; with two URIs of which the second is the SOAP encoding, the first
    // pass leaves the flag false and the second sets it.
    std::string_view rest = *style;
    while (!rest.empty()) {
      const auto start = rest.find_first_not_of(" \t\r\n");
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      const auto end = rest.find_first_of(" \t\r\n");
      soap_encoding |= rest.substr(0, end) == kEncodingNs;
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    // A style that names some other encoding is an error even under the lenient reading, because
    // the values could then mean something else.
    if (!soap_encoding) {
      fail(where + ": the encodingStyle in effect is '" + *style + "', not the SOAP 1.1 encoding");
    }
    soap_encoded_.emplace(at, true);
    if (local_name(at) != "Body" || at->parent != xmlDocGetRootElement(at->doc)) {
      notes_.add(Deviation::EncodingStyleElsewhere, quoted(local_name(at)));
    }
    return;
  }
  // Reached either when no element up to the root declares a style or when the nearest one is
  // blank.
  notes_.add(Deviation::NoEncodingStyle, where);
}

void Reader::check_type(xmlNode* node, std::string_view ns, std::string_view local,
                        std::string_view shown, const std::string& where,
                        std::optional<AttrName> equivalent) {
  const auto type = attribute(node, "type", kXsiNs);
  if (!type) {
    deviate(Deviation::NoXsiType, where,
            where + " has no xsi:type; expected " + std::string(shown));
    return;
  }
  // Resolved at the element that carries the attribute, so the comparison is between URIs and not
  // between prefixes.
  const QName found = resolve(node, *type, where);
  if (found.ns == ns && found.local == local) return;
  const std::string message = where + " has xsi:type " + *type + "; expected " + std::string(shown);
  // Callers without an equivalent pass nullopt, as read_object does; a type that is present but
  // different then fails under both readings.
  if (equivalent && found.ns == equivalent->ns && found.local == equivalent->name) {
    deviate(Deviation::EncodedType, where, message);
    return;
  }
  fail(message);
}

// Takes the four spellings of xsd:boolean exactly, without trimming. A missing attribute means not
// nil, while any other value is refused instead of being taken as false.
bool Reader::is_nil(xmlNode* node, const std::string& where) {
  const auto nil = attribute(node, "nil", kXsiNs);
  if (!nil) return false;
  if (*nil == "true" || *nil == "1") return true;
  if (*nil == "false" || *nil == "0") return false;
  fail(where + ": xsi:nil must be true or false");
}

// The checks run from the outside in, so the first fault reported is the outermost one. Failures
// before the operation is known leave without its name.
SoapRequest Reader::read(xmlDoc* doc) {
  xmlNode* envelope = xmlDocGetRootElement(doc);
  if (!envelope) fail("The request holds no document element");
  if (local_name(envelope) != "Envelope") {
    fail("The document element is " + quoted(local_name(envelope)) + ", not a SOAP Envelope");
  }
  // Tested after the local name so that an Envelope of another SOAP version, which differs in its
  // namespace, gets the version fault and not the client one.
  if (namespace_of(envelope) != kEnvelopeNs) {
    fail("The Envelope is not in the SOAP 1.1 envelope namespace", kFaultVersionMismatch);
  }
  xmlNode* body = body_of(envelope);

  if (strict_) {
    const auto style = attribute(body, "encodingStyle", kEnvelopeNs);
    if (!style) fail("The Body carries no encodingStyle attribute");
    // Stricter than check_encoding: the value must be exactly the one URI, not a list that
    // contains it.
    if (*style != kEncodingNs) {
      fail("The Body's encodingStyle is '" + *style + "', not the SOAP 1.1 encoding");
    }
  }

  // The first element is the call; those behind it are the multi-ref elements that hrefs point to.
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
  // From here on the operation is known, and the handler below adds its name to whatever
  // RequestError passes through.
  try {
    check_attributes(call, {}, {kEncodingStyle}, "The operation element " + quoted(op_name));

    // Must come before the slots are read, as follow() finds its targets in this index alone.
    index_objects({entries.begin() + 1, entries.end()});

    const auto [in0, in1] = parameters(call, op_name);
    request.in0 = read_slot(in0, request.operation->in0->xml_type, op_name + ".in0");
    request.in1 = read_slot(in1, request.operation->in1->xml_type, op_name + ".in1");

    // Has to wait until both parameters are read. An element named just by another unreferenced
    // element shows up as well, since hrefs are recorded as they are followed, not by scanning the
    // document.
    for (const auto& [id, node] : objects_) {
      if (!referenced_.contains(id)) {
        const std::string place = quoted(local_name(node)) + " with id \"" + id + "\"";
        deviate(Deviation::Unreferenced, place,
                "The Body element " + place + " is not referred to");
      }
    }
  } catch (RequestError& e) {
    // The exception is caught by reference and rethrown with a bare throw, so the name is set on
    // the very object that travels on; operation_of depends on it.
    e.set_operation(op_name);
    throw;
  }
  // Stays empty under the strict reading, where a deviation ends in an exception before it can be
  // noted.
  request.notes = notes_.texts();
  return request;
}

xmlNode* Reader::body_of(xmlNode* envelope) {
  const std::vector<xmlNode*> parts = element_children(envelope, "The Envelope");
  // Index of the part expected next: a Header moves it from 0 to 1, and the Body must then stand
  // at that index and be the last part.
  std::size_t at = 0;
  if (at < parts.size() && local_name(parts[at]) == "Header" &&
      namespace_of(parts[at]) == kEnvelopeNs) {
    for (xmlNode* entry : element_children(parts[at], "The Header")) {
      // No header entry is understood here, so one marked mandatory has to be refused with its own
      // fault code; the others are ignored.
      const auto must = attribute(entry, "mustUnderstand", kEnvelopeNs);
      if (must && (*must == "1" || *must == "true")) {
        fail("The header entry " + quoted(local_name(entry)) + " is not understood",
             kFaultMustUnderstand);
      }
    }
    ++at;
  }
  // The size test stands first, so that an Envelope that is empty or holds just a Header fails
  // without indexing past the end.
  if (at >= parts.size() || local_name(parts[at]) != "Body" ||
      namespace_of(parts[at]) != kEnvelopeNs) {
    fail("The Envelope holds no SOAP 1.1 Body");
  }
  if (at + 1 != parts.size()) {
    fail("The Envelope holds " + quoted(local_name(parts[at + 1])) + " after the Body");
  }
  return parts[at];
}

std::pair<xmlNode*, xmlNode*> Reader::parameters(xmlNode* call, const std::string& op_name) {
  const std::vector<xmlNode*> params = element_children(call, quoted(op_name));
  const std::string message =
      quoted(op_name) + " must hold exactly the parameters <in0> and <in1>, in this order";
  // The count is enforced under both readings; leniency covers the order and the namespace of the
  // parameters, not a missing or extra one.
  if (params.size() != 2) fail(message);
  const bool documented = local_name(params[0]) == "in0" && local_name(params[1]) == "in1" &&
                          !params[0]->ns && !params[1]->ns;
  if (documented) return {params[0], params[1]};
  if (strict_) fail(message);
  // Requiring one of each name means that two <in0> elements match neither order and fail.
  const bool swapped = local_name(params[0]) == "in1" && local_name(params[1]) == "in0";
  if (!swapped && !(local_name(params[0]) == "in0" && local_name(params[1]) == "in1")) {
    fail(message);
  }
  for (xmlNode* param : params) {
    if (param->ns) notes_.add(Deviation::Qualified, op_name + "." + std::string(local_name(param)));
  }
  if (swapped) notes_.add(Deviation::ParameterOrder, quoted(op_name));
  // The caller gets in0 first and in1 second, whichever order the message had.
  return swapped ? std::pair{params[1], params[0]} : std::pair{params[0], params[1]};
}

void Reader::index_objects(const std::vector<xmlNode*>& objects) {
  for (xmlNode* node : objects) {
    const auto id = attribute(node, "id");
    // Applies under both readings: without an id no href could reach the element.
    if (!id) {
      fail("The Body element " + quoted(local_name(node)) +
           " after the operation element carries no id");
    }
    // emplace leaves the first entry in place and reports false for a duplicate. Two elements with
    // one id would make an href ambiguous, so the request is refused.
    if (!objects_.emplace(*id, node).second) fail("Two Body elements carry the id \"" + *id + "\"");
  }
}

// The multi-ref element that the href of ref names.
xmlNode* Reader::follow(xmlNode* ref, const std::string& where) {
  // The caller must have made sure that ref has an href, as the optional is dereferenced
  // unchecked.
  const std::string href = *attribute(ref, "href");
  for (xmlNode* child = ref->children; child; child = child->next) {
    // White space counts as content here: unlike element_children, this loop passes over nothing
    // but comments.
    if (child->type != XML_COMMENT_NODE) fail(where + " must be empty besides its href");
  }
  // The shortest valid form is "#" plus one character; "#id3" leaves the id "id3".
  if (href.size() < 2 || href[0] != '#') {
    fail(where + ": the href \"" + href + "\" is not of the form #id");
  }
  const std::string id = href.substr(1);
  auto target = objects_.find(id);
  if (target == objects_.end()) {
    fail(where + ": the href \"" + href + "\" refers to no element of the Body");
  }
  referenced_.insert(id);
  // One hop is the limit. A target with an href of its own is refused, so chains need no following
  // and cannot run in a circle.
  if (attribute(target->second, "href")) {
    fail(where + ": the href \"" + href + "\" refers to an element that refers further");
  }
  return target->second;
}

Dto Reader::read_slot(xmlNode* slot, std::string_view class_name, const std::string& where) {
  const bool has_href = attribute(slot, "href").has_value();
  // An inline object under the lenient reading skips this check, because the slot is then the
  // object itself and read_object checks its attributes against the object's list, where xsi:type
  // is documented.
  if (strict_ || has_href) {
    check_attributes(slot, {kHref}, {kXsiType, kEncodingStyle}, where);
  }
  check_encoding(slot, where);
  if (!has_href) {
    if (strict_) fail(where + " must refer to a " + std::string(class_name) + " with an href");
    if (is_nil(slot, where))
      fail(where + " is nil; the service needs a " + std::string(class_name));
    notes_.add(Deviation::InlineObject, where);
    // Passing false means an id on the inline element is refused: hrefs look among the Body's
    // elements and could not find it there.
    return read_object(slot, class_name, where, false);
  }
  // Tighter than follow(), which lets comments pass.
  if (strict_ && slot->children) fail(where + " must be empty besides its href");
  xmlNode* target = follow(slot, where);
  // The target comes out of objects_, which holds just elements with an id, so the value is there.
  const std::string id = *attribute(target, "id");
  // Catches an object that is reached again by href from inside itself, such as one whose array
  // has an item with an href back to it. The test must precede read_object, or the recursion would
  // go round again.
  if (reading_.contains(id)) fail(where + ": the href \"#" + id + "\" refers to itself");
  // The place starts afresh at the object instead of extending the path, so an object read through
  // several hrefs reports the same places each time and Notes can merge them.
  const std::string target_where = std::string(class_name) + " (id \"" + id + "\")";
  if (is_nil(target, target_where)) {
    fail(where + " is nil; the service needs a " + std::string(class_name));
  }
  reading_.insert(id);
  Dto dto = read_object(target, class_name, target_where, true);
  // Taken out again because sharing is legal: two items may name the same object one after the
  // other, as long as neither lies inside it. If read_object throws, the id stays behind, which
  // does not matter since the whole reading ends.
  reading_.erase(id);
  return dto;
}

Dto Reader::read_object(xmlNode* node, std::string_view class_name, const std::string& where,
                        bool multi_ref) {
  // Counts readings, not elements: an object named by three hrefs counts three times, as it is
  // built three times. The count spans the whole request.
  if (++objects_read_ > kMaxObjects) {
    fail("The request holds more than " + std::to_string(kMaxObjects) + " objects");
  }
  if (multi_ref) {
    check_attributes(node, {kId, kXsiType}, {kRoot, kEncodingStyle}, where);
  } else {
    check_attributes(node, {kXsiType}, {kEncodingStyle}, where);
  }
  check_encoding(node, where);
  // No equivalent is given, so an object's type must be the service's own class when it is stated.
  check_type(node, service_ns_, class_name, "the service's " + std::string(class_name), where,
             std::nullopt);
  const std::span<const FieldInfo> fields = fields_of(class_name);
  Dto dto{std::string(class_name)};
  if (strict_) {
    read_fields_in_order(node, fields, dto, where);
  } else {
    read_fields_by_name(node, fields, dto, where);
  }
  return dto;
}

void Reader::read_fields_in_order(xmlNode* node, std::span<const FieldInfo> fields, Dto& dto,
                                  const std::string& where) {
  const std::vector<xmlNode*> children = element_children(node, where);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string field_where = where + " field " + quoted(fields[i].name);
    if (i >= children.size()) fail(field_where + " is missing");
    xmlNode* child = children[i];
    // Children and declared fields are matched position by position, and a namespace on the child
    // is as wrong as another name.
    if (local_name(child) != fields[i].name || child->ns) {
      // Affects just the wording. With fields a, b, c and children a, c, b, the mismatch at the
      // second position finds b further on and is reported as out of order, not as missing.
      const bool elsewhere = std::any_of(children.begin(), children.end(), [&](xmlNode* c) {
        return local_name(c) == fields[i].name;
      });
      fail(field_where +
           (elsewhere ? " is out of order or qualified; found " : " is missing; found ") +
           quoted(local_name(child)) + " in its place");
    }
    read_field(child, fields[i], dto, field_where);
  }
  // After the loop there are at least as many children as fields, so the first surplus one stands
  // at index fields.size().
  if (children.size() > fields.size()) {
    fail(where + " holds the unexpected element " + quoted(local_name(children[fields.size()])));
  }
}

// Each field is the first child of its name, wherever it stands and in
// whichever namespace; a missing one keeps its default.
void Reader::read_fields_by_name(xmlNode* node, std::span<const FieldInfo> fields, Dto& dto,
                                 const std::string& where) {
  const std::vector<xmlNode*> children = element_children(node, where);
  // Marks the children that a field has claimed; those left unmarked are judged after the loop.
  std::vector<bool> taken(children.size(), false);
  std::size_t last = 0;
  bool in_order = true;
  for (const FieldInfo& field : fields) {
    const std::string field_where = where + " field " + quoted(field.name);
    std::size_t i = 0;
    while (i < children.size() && (taken[i] || local_name(children[i]) != field.name)) ++i;
    if (i == children.size()) {
      notes_.add(Deviation::MissingField, field_where);
      continue;
    }
    taken[i] = true;
    // Compares where consecutive declared fields were found. With fields a, b, c and children a,
    // c, b the positions are 0, 2, 1, and the step back from 2 to 1 clears the flag. Missing
    // fields do not disturb it.
    in_order = in_order && i >= last;
    last = i;
    if (children[i]->ns) notes_.add(Deviation::Qualified, field_where);
    read_field(children[i], field, dto, field_where);
  }
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (taken[i]) continue;
    // Leftovers fail even here. A repeated field is told apart from an unknown element because
    // dropping one of two values would be a guess at what the sender meant.
    const bool repeated = std::any_of(fields.begin(), fields.end(), [&](const FieldInfo& f) {
      return f.name == local_name(children[i]);
    });
    fail(where + (repeated ? " repeats the field " : " holds the unexpected element ") +
         quoted(local_name(children[i])));
  }
  if (!in_order) notes_.add(Deviation::FieldOrder, where);
}

std::optional<std::string> Reader::simple_value(xmlNode* node, std::string_view xsd_type,
                                                bool nil_documented, const std::string& where) {
  const bool has_href = attribute(node, "href").has_value();
  // nil_documented is true for date-times, where nil is a regular value; for texts and numbers
  // xsi:nil is a deviation the strict reading refuses.
  if (nil_documented) {
    check_attributes(node, {kXsiType, kXsiNil}, {kHref, kEncodingStyle}, where);
  } else {
    check_attributes(node, {kXsiType}, {kHref, kXsiNil, kEncodingStyle}, where);
  }
  xmlNode* value = node;
  if (has_href) {
    // The strict reading does not get this far with an href, since check_attributes has refused
    // it; the same holds for the nil note below.
    notes_.add(Deviation::ValueByHref, where);
    // From here on the target supplies the value and its attributes, while where still names the
    // referring field, so messages point to the place of use.
    value = follow(node, where);
    check_attributes(value, {kId, kXsiType}, {kXsiNil, kRoot, kEncodingStyle}, where);
  }
  check_encoding(value, where);
  const std::string shown = "xsd:" + std::string(xsd_type);
  // SOAP encoding names each simple type of XML Schema in its own namespace too.
  const AttrName soap_enc{kEncodingNs, xsd_type};
  // Comes before the type check because a nil element may leave out xsi:type without a note. If a
  // type is stated, it still has to be the right one.
  if (is_nil(value, where)) {
    if (!nil_documented) notes_.add(Deviation::NilValue, where);
    if (attribute(value, "type", kXsiNs))
      check_type(value, kXsdNs, xsd_type, shown, where, soap_enc);
    for (xmlNode* child = value->children; child; child = child->next) {
      if (child->type != XML_COMMENT_NODE) fail(where + " is nil but not empty");
    }
    // Distinct from an empty string: the caller turns it into an empty text, a zero or an absent
    // date-time.
    return std::nullopt;
  }
  check_type(value, kXsdNs, xsd_type, shown, where, soap_enc);
  return simple_content(value, where);
}

// A number or date-time as the lenient reading takes it: without blanks around it.
std::string trimmed(std::string text, bool strict, Notes& notes, const std::string& where) {
  // The strict reading gets its text back unchanged, and the parsers then refuse the blanks
  // themselves.
  if (strict || text.empty() || (!is_xml_blank(text.front()) && !is_xml_blank(text.back()))) {
    return text;
  }
  notes.add(Deviation::Blanks, where);
  std::size_t first = 0, last = text.size();
  while (first < last && is_xml_blank(text[first])) ++first;
  while (last > first && is_xml_blank(text[last - 1])) --last;
  // Text made of blanks alone becomes empty here: for two spaces first and last both end at 2. The
  // parser then rejects it, so it does not turn into 0.
  return text.substr(first, last - first);
}

void Reader::read_field(xmlNode* node, const FieldInfo& field, Dto& dto, const std::string& where) {
  // There is no default case, so a new FieldKind needs a branch of its own here to be read at all.
  switch (field.kind) {
    case FieldKind::Text:
      // Text is not trimmed, since blanks are part of an xsd:string.
      dto.set_text(field.name, simple_value(node, "string", false, where).value_or(""));
      return;
    case FieldKind::Double: {
      const auto content = simple_value(node, "double", false, where);
      // Nil becomes 0 without reaching the parser; an element that is empty but not nil goes on
      // and fails as an invalid number.
      if (!content) {
        dto.set_number(field.name, 0);
        return;
      }
      const std::string text = trimmed(*content, strict_, notes_, where);
      const auto value = parse_double(text);
      if (!value) fail(where + ": '" + text + "' is not a valid xsd:double");
      dto.set_number(field.name, *value);
      return;
    }
    case FieldKind::Integer: {
      const auto content = simple_value(node, "int", false, where);
      if (!content) {
        dto.set_integer(field.name, 0);
        return;
      }
      const std::string text = trimmed(*content, strict_, notes_, where);
      const auto value = parse_int(text);
      if (!value) fail(where + ": '" + text + "' is not a valid xsd:int");
      dto.set_integer(field.name, *value);
      return;
    }
    case FieldKind::DateTime: {
      const auto content = simple_value(node, "dateTime", true, where);
      if (!content) {
        dto.set_date_time(field.name, std::nullopt);
        return;
      }
      const std::string text = trimmed(*content, strict_, notes_, where);
      if (!is_xsd_date_time(text)) fail(where + ": '" + text + "' is not a valid xsd:dateTime");
      // Stored as text in the sender's own spelling, after its form and calendar have been
      // checked; there is no conversion to a point in time.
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
  const std::string_view item = item_class(kind);
  check_attributes(node, {kXsiType, kArrayType}, {kHref, kXsiNil, kEncodingStyle}, where);
  if (attribute(node, "href")) {
    notes_.add(Deviation::ArrayByHref, where);
    // node now stands for the multi-ref element, and everything below reads the array from there,
    // whereas where keeps the path of the field.
    node = follow(node, where);
    check_attributes(node, {kId, kXsiType, kArrayType}, {kXsiNil, kRoot, kEncodingStyle}, where);
  }
  // Tested before type and arrayType, so a nil array may leave out both.
  if (is_nil(node, where)) {
    notes_.add(Deviation::NilArray, where);
    for (xmlNode* child = node->children; child; child = child->next) {
      if (child->type != XML_COMMENT_NODE) fail(where + " is nil but not empty");
    }
    return {};
  }
  check_encoding(node, where);
  // A named array type of the service's description is the same SOAP-ENC:Array.
  check_type(node, kEncodingNs, "Array", "SOAP-ENC:Array", where,
             AttrName{service_ns_, kind == FieldKind::MedicamentoArray
                                       ? kArrayOfMedicamentoDTO.xml_type
                                       : kArrayOfItemPesquisaDTO.xml_type});
  const std::vector<xmlNode*> items = element_children(node, where);
  // Only the item type has to be right; a missing arrayType or a wrong length is a deviation the
  // lenient reading accepts.
  const auto array_type = attribute(node, "arrayType", kEncodingNs);
  if (!array_type) {
    deviate(Deviation::ArrayType, where, where + " has no SOAP-ENC:arrayType");
  } else {
    const auto bracket = array_type->find('[');
    // A closing bracket at the end, together with an opening one found before it, guarantees that
    // the length taken below cannot go negative.
    if (bracket == std::string::npos || array_type->back() != ']') {
      fail(where + ": the arrayType '" + *array_type + "' is not of the form type[n]");
    }
    // The part before the bracket is a prefixed name like that of xsi:type, and its prefix is
    // looked up at the array element.
    const QName type = resolve(node, std::string_view(*array_type).substr(0, bracket), where);
    if (type.ns != service_ns_ || type.local != item) {
      fail(where + ": the arrayType '" + *array_type + "' does not name the service's " +
           std::string(item));
    }
    // For "a:B[12]" the bracket is at 3 and the size 7, so 7 - 3 - 2 = 2 characters are taken from
    // position 4: "12".
    const std::string size = array_type->substr(bracket + 1, array_type->size() - bracket - 2);
    // Compared as text, so "[]", "[02]" and "[2,2]" all differ from a plain "2". The declared
    // length is just compared: the elements present decide how many items are read.
    if (!all_digits(size) || size != std::to_string(items.size())) {
      deviate(Deviation::ArrayType, where,
              where + ": the arrayType '" + *array_type + "' does not match its " +
                  std::to_string(items.size()) + " item(s)");
    }
  }
  std::vector<Dto> out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Items are slots like the parameters, with an href or, leniently, the object inline. This
    // closes the recursion; the element's own name is not checked. Places count from 1.
    out.push_back(read_slot(items[i], item, where + " item " + std::to_string(i + 1)));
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
  // More than four digits are fine for later years but then without a leading zero: "12024"
  // passes, "02024" does not.
  if (year_digits < 4 || (year_digits > 4 && text[at] == '0')) return false;
  // Starts at the hyphen after the year, which gives the other parts fixed positions whatever the
  // year's length: month at 1, day at 4, hour at 7, minute at 10, second at 13.
  const std::string_view rest = text.substr(year_end);
  const auto digits_at = [&](std::initializer_list<std::size_t> positions) {
    for (std::size_t p : positions) {
      if (p >= rest.size() || rest[p] < '0' || rest[p] > '9') return false;
    }
    return true;
  };
  // 15 is the length of "-MM-DDThh:mm:ss". The size test comes first, so the indexing after it
  // stays in range.
  if (rest.size() < 15 || rest[0] != '-' || rest[3] != '-' || rest[6] != 'T' || rest[9] != ':' ||
      rest[12] != ':' || !digits_at({1, 2, 4, 5, 7, 8, 10, 11, 13, 14})) {
    return false;
  }
  long year = 0;
  std::from_chars(text.data() + at, text.data() + year_end, year);
  // Year 0000 is refused. A year too long for a long also leaves the variable at 0, and the digit
  // count tells the two apart.
  if (year == 0 && year_digits == 4) return false;
  const int month = two_digits(rest, 1), day = two_digits(rest, 4);
  const int hour = two_digits(rest, 7), minute = two_digits(rest, 10),
            second = two_digits(rest, 13);
  // February has 29 here; the leap-year test below takes the day away from ordinary years, so
  // 2023-02-29 fails and 2024-02-29 passes. The month is tested first because it forms the index.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return false;
  // Hour 24 is let through for now, as its validity depends on the fraction read next. A leap
  // second, :60, is refused.
  if (minute > 59 || second > 59 || hour > 24) return false;
  std::size_t p = 15;
  bool fraction_nonzero = false;
  if (p < rest.size() && rest[p] == '.') {
    const std::size_t start = ++p;
    while (p < rest.size() && rest[p] >= '0' && rest[p] <= '9')
      fraction_nonzero |= rest[p++] != '0';
    // A point must be followed by at least one digit.
    if (p == start) return false;
  }
  // 24:00:00 is allowed as the end of the day, even with a fraction of zeros; 24:00:00.5 is not.
  if (hour == 24 && (minute != 0 || second != 0 || fraction_nonzero)) return false;
  const std::string_view zone = rest.substr(p);
  // The zone is optional. Whatever follows the seconds must be a complete zone, so trailing
  // characters are rejected here as well.
  if (zone.empty() || zone == "Z") return true;
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return false;
  for (std::size_t i : {1, 2, 4, 5}) {
    if (zone[i] < '0' || zone[i] > '9') return false;
  }
  const int zone_hours = two_digits(zone, 1), zone_minutes = two_digits(zone, 4);
  // The offset may reach 14 hours exactly: "+13:59" and "+14:00" pass, "+14:01" fails.
  return zone_minutes <= 59 && (zone_hours < 14 || (zone_hours == 14 && zone_minutes == 0));
}

SoapRequest read_request(std::string_view document, std::string_view service_namespace,
                         Reading reading) {
  if (document.empty()) fail("The request body is empty");
  // libxml2 takes the length of a memory buffer as an int, so a larger document could not be
  // passed on whole.
  if (document.size() > static_cast<std::size_t>(INT_MAX)) fail("The request body is too large");
  const xml::Parsed parsed = xml::parse(document, 0);
  if (!parsed.doc) {
    fail("The request is not well-formed XML (line " + std::to_string(parsed.fault.line) +
         "): " + parsed.fault.reason);
  }
  // Refused after parsing but before any element is read, since SOAP 1.1 forbids a DTD. The Reader
  // therefore does not meet attribute defaults or entities declared inside the message.
  if (parsed.doc->intSubset || parsed.doc->extSubset) {
    fail("A SOAP message must not contain a document type declaration");
  }
  // The Reader works on pointers into the tree, so parsed has to live until read returns, as it
  // does here.
  return Reader(service_namespace, reading).read(parsed.doc.get());
}

// Runs a complete reading just to learn the operation's name, with the default for reading. A
// request that fails after its operation was recognised still yields the name, by way of
// set_operation in Reader::read; other exceptions give an empty string instead of reaching the
// caller.
std::string operation_of(std::string_view document, std::string_view service_namespace) {
  try {
    return std::string(read_request(document, service_namespace).operation->name);
  } catch (const RequestError& e) {
    return e.operation();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace quenlar::sim
