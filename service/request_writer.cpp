#include "service/request_writer.h"

#include <charconv>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "build_settings.h"
#include "service/number_text.h"
#include "service/soap_errors.h"

namespace quenlar {

namespace {

constexpr std::string_view kEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view kXsdNs = "http://www.w3.org/2001/XMLSchema";
constexpr std::string_view kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";
constexpr std::string_view kEncodingNs = "http://schemas.xmlsoap.org/soap/encoding/";

struct Declaration {
  std::string prefix;
  std::string uri;
};

// The declarations of the envelope, in the order they are written.
const Declaration kEnvelopeDeclarations[] = {
    {"SOAP-ENV", std::string(kEnvelopeNs)},
    {"xsd", std::string(kXsdNs)},
    {"xsi", std::string(kXsiNs)},
    {"SOAP-ENC", std::string(kEncodingNs)},
};

void append_number(std::string& out, long long value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

// The character reference or entity that stands for c in text content, or none.
// A carriage return is written as a reference so that a reader's line-end
// handling keeps it.
const char* text_replacement(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '\r':
      return "&#13;";
    default:
      return nullptr;
  }
}

// The same for an attribute value in double quotes: besides the quote, white
// space other than a blank as references, so that attribute normalisation keeps it.
const char* attribute_replacement(char c) {
  switch (c) {
    case '"':
      return "&quot;";
    case '\t':
      return "&#9;";
    case '\n':
      return "&#10;";
    default:
      return text_replacement(c);
  }
}

template <const char* (*Replacement)(char)>
void append_escaped(std::string& out, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* replacement = Replacement(text[i]);
    if (replacement == nullptr) continue;
    out.append(text, start, i - start);
    out += replacement;
    start = i + 1;
  }
  out.append(text, start, std::string_view::npos);
}

void append_text_escaped(std::string& out, std::string_view text) {
  append_escaped<text_replacement>(out, text);
}

void append_attribute_escaped(std::string& out, std::string_view value) {
  append_escaped<attribute_replacement>(out, value);
}

void append_declaration(std::string& out, const Declaration& declaration) {
  out += " xmlns:";
  out += declaration.prefix;
  out += "=\"";
  append_attribute_escaped(out, declaration.uri);
  out += '"';
}

// An element that refers to an object: <name href="#n"/>.
void append_href(std::string& out, std::string_view name, int number) {
  out += '<';
  out += name;
  out += " href=\"#";
  append_number(out, number);
  out += "\"/>";
}

void append_nil(std::string& out, std::string_view name) {
  out += '<';
  out += name;
  out += " xsi:nil=\"true\"/>";
}

// A value element with its type and content; no content gives an empty-element tag.
void append_value(std::string& out, std::string_view name, std::string_view type,
                  std::string_view content) {
  out += '<';
  out += name;
  out += " xsi:type=\"";
  out += type;
  if (content.empty()) {
    out += "\"/>";
    return;
  }
  out += "\">";
  append_text_escaped(out, content);
  out += "</";
  out += name;
  out += '>';
}

// The state of one request: reference and prefix counters, the objects
// written so far with their numbers, and the Body's children as they grow.
class RequestWriter {
 public:
  explicit RequestWriter(const TypeRegistry& registry) : registry_(registry) {}

  std::string write(const OperationInfo& op, const TRemotable* in0, const TRemotable* in1) {
    const std::string service_ns(registry_.interface_namespace());
    const std::string operation = prefix_for(service_ns) + ":" + std::string(op.name);
    const bool service_declared = !body_declarations_.empty();

    std::string parameters;
    write_reference(parameters, "in0", in0);
    write_reference(parameters, "in1", in1);

    std::size_t size = 512 + parameters.size();
    for (const std::string& element : objects_) size += element.size();
    std::string out;
    out.reserve(size);
    out += "<?xml version=\"1.0\"?>\n<SOAP-ENV:Envelope";
    for (const Declaration& declaration : kEnvelopeDeclarations) {
      append_declaration(out, declaration);
    }
    // The declaration made for the operation comes before the encoding style,
    // any made later after it.
    out += "><SOAP-ENV:Body";
    std::size_t declared = 0;
    if (service_declared) append_declaration(out, body_declarations_[declared++]);
    out += " SOAP-ENV:encodingStyle=\"";
    out += kEncodingNs;
    out += '"';
    for (; declared < body_declarations_.size(); ++declared) {
      append_declaration(out, body_declarations_[declared]);
    }
    out += "><";
    out += operation;
    out += '>';
    out += parameters;
    out += "</";
    out += operation;
    out += '>';
    for (const std::string& element : objects_) out += element;
    out += "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    return out;
  }

 private:
  // The prefix declared for uri on the Body or the envelope, or a new "NSn"
  // declared on the Body.
  std::string prefix_for(std::string_view uri) {
    for (const Declaration& declaration : body_declarations_) {
      if (declaration.uri == uri) return declaration.prefix;
    }
    for (const Declaration& declaration : kEnvelopeDeclarations) {
      if (declaration.uri == uri) return declaration.prefix;
    }
    std::string prefix;
    bool taken = true;
    while (taken) {
      prefix = "NS" + std::to_string(next_prefix_++);
      taken = false;
      for (const Declaration& declaration : body_declarations_) {
        taken = taken || declaration.prefix == prefix;
      }
      for (const Declaration& declaration : kEnvelopeDeclarations) {
        taken = taken || declaration.prefix == prefix;
      }
    }
    body_declarations_.push_back({prefix, std::string(uri)});
    return prefix;
  }

  // The prefixed XML name of a registered class.
  std::string qualified_name(const ClassInfo& cls) {
    const std::string_view* ns = registry_.namespace_of(cls);
    if (ns == nullptr) {
      throw ESOAPError("Remotable Type " + std::string(cls.xml_type) + " not registered");
    }
    return prefix_for(*ns) + ":" + std::string(cls.xml_type);
  }

  // A parameter or an array item: the object goes to the Body first (unless
  // already there), then the referring element into out.
  void write_reference(std::string& out, std::string_view name, const TRemotable* object) {
    if (object == nullptr) {
      append_nil(out, name);
      return;
    }
    int number = 0;
    for (const auto& [written, written_number] : written_) {
      if (written == object) number = written_number;
    }
    if (number == 0) number = write_object(*object);
    append_href(out, name, number);
  }

  // Appends the object as a new last child of the Body; returns its number.
  int write_object(const TRemotable& object) {
    const ClassInfo& cls = object.class_info();
    const std::string type = qualified_name(cls);
    const int number = next_ref_++;
    const std::size_t slot = objects_.size();
    objects_.emplace_back();
    written_.emplace_back(&object, number);

    std::string element;
    element.reserve(1024);
    element += '<';
    element += type;
    element += " id=\"";
    append_number(element, number);
    element += "\" xsi:type=\"";
    element += type;
    element += "\">";
    for (const FieldInfo& field : cls.fields) write_field(element, object, field);
    element += "</";
    element += type;
    element += '>';
    objects_[slot] = std::move(element);
    return number;
  }

  void write_field(std::string& out, const TRemotable& object, const FieldInfo& field) {
    const ConstFieldRef ref = field.cref(object);
    switch (field.kind) {
      case FieldKind::Text:
        append_value(out, field.name, "xsd:string", *std::get<const std::string*>(ref));
        break;
      case FieldKind::Double:
        append_value(out, field.name, "xsd:double", double_text(*std::get<const double*>(ref)));
        break;
      case FieldKind::Integer:
        append_value(out, field.name, "xsd:int", int_text(*std::get<const std::int32_t*>(ref)));
        break;
      case FieldKind::DateTime: {
        const DateTimeRef& value = *std::get<const DateTimeRef*>(ref);
        if (!value) {
          append_nil(out, field.name);
          break;
        }
        // A date-time value spends a number although it is written inline.
        ++next_ref_;
        append_value(out, field.name, "xsd:dateTime", value->text());
        break;
      }
      case FieldKind::MedicamentoArray:
        write_array(out, field.name, kArrayOfMedicamentoDTO,
                    *std::get<const ArrayOfMedicamentoDTO*>(ref));
        break;
      case FieldKind::ItemPesquisaArray:
        write_array(out, field.name, kArrayOfItemPesquisaDTO,
                    *std::get<const ArrayOfItemPesquisaDTO*>(ref));
        break;
    }
  }

  template <class Array>
  void write_array(std::string& out, std::string_view name, const ClassInfo& array_type,
                   const Array& items) {
    if (registry_.namespace_of(array_type) == nullptr) {
      throw ESOAPError("Remotable Type " + std::string(array_type.xml_type) + " not registered");
    }
    out += '<';
    out += name;
    out += " xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"";
    out += qualified_name(*array_type.array_item);
    out += '[';
    append_number(out, static_cast<long long>(items.size()));
    out += "]\"";
    if (items.empty()) {
      out += "/>";
      return;
    }
    out += '>';
    for (const auto& item : items) write_reference(out, "item", item.get());
    out += "</";
    out += name;
    out += '>';
  }

  const TypeRegistry& registry_;
  int next_ref_ = 1;
  int next_prefix_ = 1;
  std::vector<Declaration> body_declarations_;
  std::vector<std::pair<const TRemotable*, int>> written_;
  std::vector<std::string> objects_;
};

}  // namespace

std::string write_request(const OperationInfo& op, const TRemotable* in0, const TRemotable* in1) {
  return RequestWriter(type_registry()).write(op, in0, in1);
}

}  // namespace quenlar
