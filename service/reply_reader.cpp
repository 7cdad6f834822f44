/*
 * Turns the text of a SOAP reply into an object of the operation's result class, or into an
 * exception. read_reply takes the envelope out of a multipart body if there is one, parses it and
 * hands the tree to a Reader, which indexes the ids, walks Envelope, Header and Body, and fills
 * objects field by field from their ClassInfo. References by href are resolved through the index,
 * and objects already made for an id are shared through a cache. The tree must outlive the Reader,
 * whose keys and texts are largely views into it.
 */
#include "service/reply_reader.h"

#include <libxml/xmlIO.h>

#include <algorithm>
#include <array>
#include <deque>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/ascii.h"
#include "service/multipart.h"
#include "service/number_text.h"
#include "service/soap_errors.h"
#include "service/xml_document.h"
#include "service/xs_datetime.h"

namespace quenlar {

namespace {

using std::string_view;
constexpr std::size_t npos = string_view::npos;

constexpr string_view kSoap11Envelope = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr string_view kSoap12Envelope = "http://www.w3.org/2003/05/soap-envelope";
constexpr string_view kXsi2001 = "http://www.w3.org/2001/XMLSchema-instance";
// This and the next namespace count for the type attribute but not for nil.
constexpr string_view kXsi1999 = "http://www.w3.org/1999/XMLSchema-instance";
constexpr string_view kXsi2000 = "http://www.w3.org/2000/10/XMLSchema-instance";

// No network, no entity substitution, no DTD loading: libxml2 keeps its own
// limits on entity expansion and nesting depth.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_COMPACT;

using xml::namespace_of;
using xml::text_of;

// Parsing

struct OutputClose {
  // As a deleter it also frees the buffer when markup throws.
  void operator()(xmlOutputBuffer* out) const noexcept { xmlOutputBufferClose(out); }
};

xml::DocPtr parse_document(string_view text) {
  xml::Parsed parsed = xml::parse(text, kParseOptions);
  if (!parsed.doc) {
    xml::ParseFault& fault = parsed.fault;
    throw EDOMParseError({std::move(fault.reason), fault.line, std::move(fault.excerpt)});
  }
  return std::move(parsed.doc);
}

// Tree helpers

// The part of the name after the first colon.
string_view local_name(const xmlNode* node) {
  // libxml2 leaves an undeclared prefix inside the name, so "x:Body" without a matching xmlns:x
  // still reads as "Body".
  const string_view name = text_of(node->name);
  const std::size_t colon = name.find(':');
  return colon == npos ? name : name.substr(colon + 1);
}

// The name as written, prefix included.
std::string written_name(const xmlNode* node) {
  std::string name;
  if (node->ns != nullptr && node->ns->prefix != nullptr) {
    name = std::string(text_of(node->ns->prefix)) + ":";
  }
  return name + std::string(text_of(node->name));
}

// The search starts with node itself, so callers step on with first_element(child->next).
xmlNode* first_element(xmlNode* node) {
  while (node != nullptr && node->type != XML_ELEMENT_NODE) node = node->next;
  return node;
}

// The next element after node in document order, within root.
xmlNode* next_element(xmlNode* node, const xmlNode* root) {
  if (xmlNode* child = first_element(node->children)) return child;
  // Without a child, climbs until an ancestor has a later sibling. Stopping at root keeps the walk
  // inside its subtree.
  for (; node != root; node = node->parent) {
    if (xmlNode* sibling = first_element(node->next)) return sibling;
  }
  return nullptr;
}

bool is_blank_text(const xmlNode* node) {
  // A CDATA section is another node type, so white space written in one is kept.
  if (node->type != XML_TEXT_NODE) return false;
  return text_of(node->content).find_first_not_of(" \t\r\n") == npos;
}

void drop_blank_text(xmlNode* element) {
  for (xmlNode* child = element->children; child != nullptr;) {
    // Taken first, because freeing the child takes its next pointer with it.
    xmlNode* next = child->next;
    if (is_blank_text(child)) {
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    }
    child = next;
  }
}

// The serialisation of node, and of every sibling after it when siblings is set.
std::string markup(xmlDoc* doc, xmlNode* node, bool siblings) {
  const std::unique_ptr<xmlOutputBuffer, OutputClose> out(xmlAllocOutputBuffer(nullptr));
  if (!out) throw std::bad_alloc();
  for (; node != nullptr; node = siblings ? node->next : nullptr) {
    // Level and format 0 add no indentation or line breaks to the markup.
    xmlNodeDumpOutput(out.get(), doc, node, 0, 0, "UTF-8");
  }
  if (out->error != 0) throw std::bad_alloc();
  return std::string(reinterpret_cast<const char*>(xmlOutputBufferGetContent(out.get())),
                     xmlOutputBufferGetSize(out.get()));
}

// A fault text: nothing, or one text or CDATA node.
std::string fault_text(const xmlNode* element) {
  const xmlNode* only = element->children;
  if (only == nullptr) return {};
  if (only->next == nullptr &&
      (only->type == XML_TEXT_NODE || only->type == XML_CDATA_SECTION_NODE)) {
    return std::string(text_of(only->content));
  }
  throw EXMLDocError("Element \"" + MixedText::outside(written_name(element)) +
                     "\" does not contain a single text node");
}

[[noreturn]] void raise_fault(xmlDoc* doc, xmlNode* fault) {
  xmlNode* code = nullptr;
  xmlNode* reason = nullptr;
  xmlNode* actor = nullptr;
  xmlNode* detail = nullptr;
  // Of repeated elements the last one counts.
  for (xmlNode* child = first_element(fault->children); child != nullptr;
       child = first_element(child->next)) {
    const string_view name = local_name(child);
    if (equals_ignoring_case(name, "faultcode")) {
      code = child;
    } else if (equals_ignoring_case(name, "faultstring")) {
      reason = child;
    } else if (equals_ignoring_case(name, "faultactor")) {
      actor = child;
    } else if (equals_ignoring_case(name, "detail")) {
      detail = child;
    }
  }
  // A faultcode, faultstring or faultactor that holds child elements raises EXMLDocError here, in
  // place of the fault's own exception.
  std::string code_text = code != nullptr ? fault_text(code) : std::string();
  std::string message = reason != nullptr ? fault_text(reason) : std::string();
  std::string actor_text = actor != nullptr ? fault_text(actor) : std::string();
  std::string detail_markup = detail != nullptr ? markup(doc, detail, false) : std::string();
  // Without text in faultstring, the message is the markup of the detail, or else of the whole
  // fault. The detail is copied, not moved, because FaultDetail still needs it.
  if (message.empty()) message = detail != nullptr ? detail_markup : markup(doc, fault, false);
  ERemotableException error(MixedText::outside(std::move(message)));
  error.FaultCode = std::move(code_text);
  error.FaultActor = std::move(actor_text);
  error.FaultDetail = std::move(detail_markup);
  throw error;
}

// One reading of a parsed reply.
class Reader {
 public:
  Reader(xmlDoc* doc, const OperationInfo& op, std::size_t budget)
      : doc_(doc), op_(op), budget_(budget) {}

  std::shared_ptr<TRemotable> read();

 private:
  // The element read in place of a referring one, and its id when it has one.
  struct Source {
    xmlNode* node;
    std::optional<string_view> id;
  };
  // An object or date-time made for an id.
  struct Cached {
    // One of the two is set and the other is null.
    std::shared_ptr<TRemotable> object;
    DateTimeRef date_time;
  };

  void index_elements(xmlNode* root);
  void read_header(xmlNode* header);
  std::shared_ptr<TRemotable> read_body(xmlNode* body);
  std::shared_ptr<TRemotable> read_response(xmlNode* response);
  void read_echoes(xmlNode* response, const xmlNode* returned);

  std::shared_ptr<TRemotable> read_object(xmlNode* element, const ClassInfo& declared,
                                          bool nil_at_target);
  void read_fields(xmlNode* node, const ClassInfo& cls, TRemotable& object);
  void read_field(xmlNode* child, const FieldInfo& field, TRemotable& object);
  template <class T>
  void read_array(xmlNode* wrapper, const ClassInfo& item_class,
                  std::vector<std::shared_ptr<T>>& items);
  DateTimeRef read_date_time(xmlNode* element);
  string_view scalar_text(xmlNode* element, string_view nil_text);
  string_view element_text(xmlNode* node);

  Source resolve(xmlNode* element);
  std::shared_ptr<TRemotable> cached_object(string_view id, const ClassInfo& declared) const;
  const ClassInfo& class_of(xmlNode* node, const ClassInfo& declared);
  bool is_nil(const xmlNode* node);
  std::optional<string_view> attribute(const xmlNode* node, string_view ns, string_view name);
  string_view attribute_value(const xmlAttr* attr);
  void charge(xmlNode* source, std::size_t cost);

  xmlDoc* doc_;
  const OperationInfo& op_;
  // What repeated readings may still cost; charge draws on it.
  std::size_t budget_;
  // The keys are views into the tree's attribute values or into joined_.
  std::unordered_map<string_view, xmlNode*> ids_;
  // One id can have several entries: objects of unrelated classes it was read as, and a date-time.
  std::unordered_multimap<string_view, Cached> cache_;
  // Attribute values made of several nodes, joined.
  std::deque<std::string> joined_;
  // The element children of the objects and arrays being read, innermost last.
  std::vector<xmlNode*> children_;
  // The markup element_text built last. A view of it is good until the next markup is built.
  std::string markup_;
};

std::shared_ptr<TRemotable> Reader::read() {
  xmlNode* root = xmlDocGetRootElement(doc_);
  if (root == nullptr) throw ESOAPDomConvertError("Invalid SOAP Response");
  // Must come first: the Body may refer to ids that stand later in the document, and the tests for
  // a missing or single child count on blank text being gone.
  index_elements(root);

  const string_view ns = namespace_of(root);
  const string_view name = local_name(root);
  if (name != "Envelope" || (ns != kSoap11Envelope && ns != kSoap12Envelope)) {
    throw ESOAPDomConvertError(
        "DocumentElement " + std::string(kSoap11Envelope) + ":Envelope expected, " +
        MixedText::outside(std::string(ns) + ":" + std::string(name)) + " found");
  }
  if (root->children == nullptr) throw ESOAPDomConvertError("Invalid SOAP request");

  bool header_seen = false;
  bool body_seen = false;
  std::shared_ptr<TRemotable> reply;
  // Children with other names are passed over, and a reply without a Body gives null. A Header
  // ahead of the Body can fail the call before any of the result is read.
  for (xmlNode* child = first_element(root->children); child != nullptr;
       child = first_element(child->next)) {
    const string_view part = local_name(child);
    if (part == "Header") {
      if (header_seen) throw ESOAPDomConvertError("Invalid SOAP response");
      header_seen = true;
      read_header(child);
    } else if (part == "Body") {
      if (body_seen) throw ESOAPDomConvertError("Invalid SOAP response");
      body_seen = true;
      reply = read_body(child);
    }
  }
  return reply;
}

// One pass in document order: drops the text nodes of white space alone and
// enters every "id" in the index. Iterative, whatever the depth.
void Reader::index_elements(xmlNode* root) {
  for (xmlNode* node = root; node != nullptr; node = next_element(node, root)) {
    // As a consequence, a field that holds nothing but plain white space reads as empty text.
    drop_blank_text(node);
    if (const std::optional<string_view> id = attribute(node, {}, "id")) {
      // Two elements with one id would leave a reference ambiguous, so the whole reply is refused.
      if (!ids_.emplace(*id, node).second) throw EListError("Duplicates not allowed");
    }
  }
}

void Reader::read_header(xmlNode* header) {
  for (xmlNode* entry = first_element(header->children); entry != nullptr;
       entry = first_element(entry->next)) {
    // An entry may be a mere reference; the attribute is then looked up on the element it names.
    const xmlNode* target = resolve(entry).node;
    const std::optional<string_view> must = attribute(target, {}, "mustUnderstand");
    // No header is processed here, so one that must be understood fails the call and the others
    // are ignored.
    if (must && (*must == "1" || equals_ignoring_case(*must, "true"))) {
      ERemotableException error("Soap header " +
                                MixedText::outside(std::string(local_name(target))) +
                                " with attribute 'mustUnderstand' set to true was not handled");
      error.FaultCode = "MustUnderstand";
      throw error;
    }
  }
}

std::shared_ptr<TRemotable> Reader::read_body(xmlNode* body) {
  // Elements after the first are reached only through an href, as when a reply puts shared objects
  // beside the response. An empty Body gives null.
  xmlNode* entry = first_element(body->children);
  if (entry == nullptr) return nullptr;
  if (local_name(entry) == "Fault") raise_fault(doc_, entry);
  return read_response(entry);
}

std::shared_ptr<TRemotable> Reader::read_response(xmlNode* response) {
  std::size_t count = 0;
  xmlNode* only = nullptr;
  xmlNode* named = nullptr;
  for (xmlNode* child = first_element(response->children); child != nullptr;
       child = first_element(child->next)) {
    ++count;
    only = child;
    const string_view name = local_name(child);
    if (named == nullptr &&
        (equals_ignoring_case(name, "Result") || equals_ignoring_case(name, "Return"))) {
      named = child;
    }
  }
  // A lone child is the return value whatever its name. Among several it is the first named Result
  // or Return; with none so named the reply is null, but the echoes are still read.
  xmlNode* returned = count == 1 ? only : named;
  std::shared_ptr<TRemotable> reply;
  if (returned != nullptr) reply = read_object(returned, *op_.result, true);
  read_echoes(response, returned);
  return reply;
}

// The operation's parameters sent back beside the return value: read like any
// value, so that a fault in them fails the call, and dropped.
void Reader::read_echoes(xmlNode* response, const xmlNode* returned) {
  const std::array<std::pair<string_view, const ClassInfo*>, 2> params{
      {{"in0", op_.in0}, {"in1", op_.in1}}};
  std::array<bool, 2> seen{};
  for (xmlNode* child = first_element(response->children); child != nullptr;
       child = first_element(child->next)) {
    if (child == returned) continue;
    for (std::size_t i = 0; i < params.size(); ++i) {
      // The first child of a name counts. A parameter whose class is null is marked as seen
      // without being read.
      if (seen[i] || local_name(child) != params[i].first) continue;
      seen[i] = true;
      if (params[i].second != nullptr) read_object(child, *params[i].second, false);
    }
  }
}

std::shared_ptr<TRemotable> Reader::read_object(xmlNode* element, const ClassInfo& declared,
                                                bool nil_at_target) {
  // With nil_at_target, as for the return value, nil is looked for on the element the href leads
  // to; otherwise on the referring element.
  if (!nil_at_target && is_nil(element)) return nullptr;
  const Source source = resolve(element);
  if (nil_at_target && is_nil(source.node)) return nullptr;
  if (source.id) {
    if (std::shared_ptr<TRemotable> shared = cached_object(*source.id, declared)) return shared;
  }
  // class_of checks create only for a class from the registry, so a declared class must bring its
  // own.
  const ClassInfo& cls = class_of(source.node, declared);
  std::shared_ptr<TRemotable> object = cls.create();
  // Entered before the fields are read, so that a field referring back to this id gets the same
  // object instead of starting an endless recursion.
  if (source.id) cache_.emplace(*source.id, Cached{object, nullptr});
  read_fields(source.node, cls, *object);
  return object;
}

// Each field takes the first child not yet taken whose local name is the
// field's name.
void Reader::read_fields(xmlNode* node, const ClassInfo& cls, TRemotable& object) {
  // children_ is a stack shared by nested readings. Places in it are kept as indexes, because a
  // nested reading can make the vector grow and move, and it is cut back to begin once the fields
  // are done.
  const std::size_t begin = children_.size();
  for (xmlNode* child = first_element(node->children); child != nullptr;
       child = first_element(child->next)) {
    children_.push_back(child);
  }
  const std::size_t end = children_.size();
  // With 5 fields and 4 children, a repeated reading costs 64 + 160 + 32 = 256.
  charge(node, 64 + 32 * cls.fields.size() + 8 * (end - begin));
  std::size_t first_free = begin;
  for (const FieldInfo& field : cls.fields) {
    // Children in field order are found at the first try. With fields a, b and children b, a,
    // field a takes the second child, b the first, and first_free then moves to the end. A field
    // without a child keeps the value it had from create.
    for (std::size_t i = first_free; i < end; ++i) {
      xmlNode* child = children_[i];
      if (child != nullptr && local_name(child) == field.name) {
        children_[i] = nullptr;
        read_field(child, field, object);
        break;
      }
    }
    while (first_free < end && children_[first_free] == nullptr) ++first_free;
  }
  children_.resize(begin);
}

// The kind must match the pointer type that ref yields. A nil number reads as 0, while an empty
// element has the text "" and raises EConvertError.
void Reader::read_field(xmlNode* child, const FieldInfo& field, TRemotable& object) {
  const FieldRef ref = field.ref(object);
  switch (field.kind) {
    case FieldKind::Text:
      *std::get<std::string*>(ref) = std::string(scalar_text(child, ""));
      break;
    case FieldKind::Double:
      *std::get<double*>(ref) = parse_double(scalar_text(child, "0"));
      break;
    case FieldKind::Integer:
      *std::get<std::int32_t*>(ref) = parse_int32(scalar_text(child, "0"));
      break;
    case FieldKind::DateTime:
      // A nil date-time leaves the field as it was.
      if (DateTimeRef value = read_date_time(child)) *std::get<DateTimeRef*>(ref) = value;
      break;
    case FieldKind::MedicamentoArray:
      read_array(child, *kArrayOfMedicamentoDTO.array_item, *std::get<ArrayOfMedicamentoDTO*>(ref));
      break;
    case FieldKind::ItemPesquisaArray:
      read_array(child, *kArrayOfItemPesquisaDTO.array_item,
                 *std::get<ArrayOfItemPesquisaDTO*>(ref));
      break;
  }
}

// Every element child of the wrapper is one item, whatever its name.
template <class T>
void Reader::read_array(xmlNode* wrapper, const ClassInfo& item_class,
                        std::vector<std::shared_ptr<T>>& items) {
  // Cleared first, so that a nil wrapper gives an empty array.
  items.clear();
  if (is_nil(wrapper)) return;
  xmlNode* source = resolve(wrapper).node;
  const std::size_t begin = children_.size();
  for (xmlNode* child = first_element(source->children); child != nullptr;
       child = first_element(child->next)) {
    children_.push_back(child);
  }
  const std::size_t end = children_.size();
  // Charged before room is reserved. This covers the list alone; the items are charged as they are
  // read.
  charge(source, 24 * (end - begin));
  items.reserve(end - begin);
  // A nil item becomes a null pointer in the array, so positions match those in the reply.
  for (std::size_t i = begin; i < end; ++i) {
    // read_object makes only objects of item_class or of a class derived from
    // it, which is T.
    items.push_back(std::static_pointer_cast<T>(read_object(children_[i], item_class, false)));
  }
  children_.resize(begin);
}

DateTimeRef Reader::read_date_time(xmlNode* element) {
  if (is_nil(element)) return nullptr;
  const Source source = resolve(element);
  if (source.id) {
    const auto [first, last] = cache_.equal_range(*source.id);
    for (auto it = first; it != last; ++it) {
      // Fields that refer to the same id share one date-time object.
      if (it->second.date_time) return it->second.date_time;
    }
  }
  auto value = std::make_shared<TXSDateTime>();
  if (source.id) cache_.emplace(*source.id, Cached{nullptr, value});
  const string_view text = element_text(source.node);
  charge(source.node, 64 + text.size());
  value->set_xml_text(text);
  return value;
}

string_view Reader::scalar_text(xmlNode* element, string_view nil_text) {
  // The reference is followed before the test for nil, unlike for arrays and date-times.
  xmlNode* source = resolve(element).node;
  if (is_nil(source)) return nil_text;
  const string_view text = element_text(source);
  // A text of 1,000 bytes read through three references is free once and costs 1,016 for each of
  // the two later readings.
  charge(source, 16 + text.size());
  return text;
}

// One text node: its text; no child: empty; anything else: the markup of all
// children.
string_view Reader::element_text(xmlNode* node) {
  xmlNode* first = node->children;
  if (first == nullptr) return {};
  if (first->next == nullptr && first->type == XML_TEXT_NODE) return text_of(first->content);
  markup_ = markup(doc_, first, true);
  return markup_;
}

Reader::Source Reader::resolve(xmlNode* element) {
  // "#id1" is looked up as "id1". One step is followed: an href on the target is not pursued. An
  // href without '#' or with an unknown id leaves the element to be read as it stands, without an
  // id.
  if (const std::optional<string_view> href = attribute(element, {}, "href")) {
    if (!href->empty() && href->front() == '#') {
      const auto found = ids_.find(href->substr(1));
      if (found != ids_.end()) return {found->second, found->first};
    }
    return {element, std::nullopt};
  }
  // The element's own id goes along, so that an object read in place is shared with later
  // references to it.
  return {element, attribute(element, {}, "id")};
}

// The object already made for id, when it is of the declared class or derives
// from it. An id read under an unrelated class gets an object of its own, so
// no caller ever receives an object of a class it did not ask for.
std::shared_ptr<TRemotable> Reader::cached_object(string_view id, const ClassInfo& declared) const {
  const auto [first, last] = cache_.equal_range(id);
  for (auto it = first; it != last; ++it) {
    const std::shared_ptr<TRemotable>& object = it->second.object;
    if (object && inherits_from(object->class_info(), declared)) return object;
  }
  return nullptr;
}

const ClassInfo& Reader::class_of(xmlNode* node, const ClassInfo& declared) {
  std::optional<string_view> type;
  for (const string_view ns : {kXsi2001, kXsi1999, kXsi2000}) {
    if ((type = attribute(node, ns, "type"))) break;
  }
  if (!type) type = attribute(node, {}, "type");
  if (!type) return declared;
  // A type name without a prefix is looked up in the element's own namespace.
  string_view ns = namespace_of(node);
  string_view name = *type;
  if (const std::size_t colon = type->find(':'); colon != npos) {
    // xmlSearchNs needs a terminated string, which a view cut off at the colon is not.
    const std::string prefix(type->substr(0, colon));
    const xmlNs* found = xmlSearchNs(doc_, node, reinterpret_cast<const xmlChar*>(prefix.c_str()));
    if (found == nullptr) return declared;
    ns = text_of(found->href);
    name = type->substr(colon + 1);
  }
  const ClassInfo* cls = type_registry().find(ns, name);
  // A type that is unknown, cannot be created or does not derive from declared is ignored, not
  // refused. The static cast in read_array depends on this test.
  if (cls != nullptr && cls->create != nullptr && inherits_from(*cls, declared)) return *cls;
  return declared;
}

bool Reader::is_nil(const xmlNode* node) {
  for (const xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
    if (attr->ns == nullptr || text_of(attr->ns->href) != kXsi2001) continue;
    const string_view name = text_of(attr->name);
    if (name != "nil" && name != "NULL") continue;
    const string_view value = attribute_value(attr);
    // A false value does not end the search: nil="false" beside NULL="1" in that namespace still
    // counts as nil.
    if (value == "1" || equals_ignoring_case(value, "true")) return true;
  }
  return false;
}

// The attribute name in namespace ns; an empty ns asks for an attribute
// without prefix.
std::optional<string_view> Reader::attribute(const xmlNode* node, string_view ns,
                                             string_view name) {
  for (const xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
    if (text_of(attr->name) != name) continue;
    // With an empty ns, "id" matches but "xml:id" does not. Otherwise the namespace itself is
    // compared, whatever prefix the reply uses for it.
    if (ns.empty() ? attr->ns != nullptr : attr->ns == nullptr || text_of(attr->ns->href) != ns) {
      continue;
    }
    return attribute_value(attr);
  }
  return std::nullopt;
}

// Entity references that the parser left in a value stay as written: they
// are never expanded here.
string_view Reader::attribute_value(const xmlAttr* attr) {
  const xmlNode* value = attr->children;
  if (value == nullptr) return {};
  if (value->next == nullptr && value->type == XML_TEXT_NODE) return text_of(value->content);
  // A deque leaves its elements in place as it grows at the end, so views handed out earlier, such
  // as keys of ids_, stay valid.
  std::string& joined = joined_.emplace_back();
  for (; value != nullptr; value = value->next) {
    if (value->type == XML_ENTITY_REF_NODE) {
      joined.append("&").append(text_of(value->name)).append(";");
    } else {
      joined.append(text_of(value->content));
    }
  }
  return joined;
}

// An element's first reading is free, so that a reply reads in time linear in
// its size. Reading it again through references is paid from a budget in
// proportion to that size, so that no reply expands beyond bounds.
void Reader::charge(xmlNode* source, std::size_t cost) {
  // libxml2 leaves _private to the application. Here a non-null value marks the node as read, so a
  // second Reader over the same tree would pay from its first reading on.
  if (source->_private == nullptr) {
    source->_private = this;
    return;
  }
  // Tested before the subtraction, as the unsigned budget would wrap around.
  if (cost > budget_) throw ESOAPDomConvertError("Too many references in SOAP response");
  budget_ -= cost;
}

}  // namespace

std::shared_ptr<TRemotable> read_reply(std::string_view body, std::string_view boundary,
                                       const OperationInfo& op) {
  MultipartReply parts;
  string_view envelope = body;
  // An empty boundary means that the body is itself the envelope.
  if (!boundary.empty()) {
    parts = split_multipart(body, boundary);
    envelope = parts.envelope;
  }
  const xml::DocPtr doc = parse_document(envelope);
  // An envelope of 1,000,000 bytes gets a budget of 16,000,000 + 16,777,216 = 32,777,216.
  Reader reader(doc.get(), op, 16 * envelope.size() + (std::size_t(16) << 20));
  return reader.read();
}

}  // namespace quenlar
