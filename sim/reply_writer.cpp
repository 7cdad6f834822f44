/*
 * Builds SOAP replies and faults as strings, appending piece by piece to one buffer. For a reply,
 * write_reply() writes a response element that only points to the reply object, and MultiRefWriter
 * then writes that object and the ones found in its arrays as flat multiRef elements. Ids follow
 * the order of queueing, so a reference can be written before its target. Values and the namespace
 * go through append_escaped(), but element and operation names are written as they are and must be
 * valid XML names.
 */
#include "sim/reply_writer.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace quenlar::sim {

namespace {

// Serves both as the encodingStyle value and as the namespace of the soapenc prefix.
constexpr std::string_view kEncoding = "http://schemas.xmlsoap.org/soap/encoding/";
// Leaves Envelope and Body open for kEnvelopeEnd to close, and declares the xsd and xsi prefixes
// that the fields use.
constexpr std::string_view kEnvelopeStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body>";
constexpr std::string_view kEnvelopeEnd = "</soapenv:Body></soapenv:Envelope>";

// Copies nothing: it keeps a reference to the output, a view of the namespace and pointers to the
// objects. The reply must stay alive and unchanged until write_queued() returns.
class MultiRefWriter {
 public:
  MultiRefWriter(std::string& out, std::string_view service_ns) : out_(out), ns_(service_ns) {}

  // Queues an object for a multiRef element of its own and returns its id.
  std::string reference(const Dto& dto) {
    // The id is the position in the queue, starting at id0. Objects are not compared, so one
    // queued twice is written twice.
    queue_.push_back(&dto);
    return "id" + std::to_string(queue_.size() - 1);
  }

  // Writes the queued objects, and those that they queue in turn.
  void write_queued() {
    // The size is read anew on each turn because write_object() may append to the queue. A
    // range-based for would break when the vector grows.
    for (std::size_t i = 0; i < queue_.size(); ++i) write_object(i);
  }

 private:
  void write_object(std::size_t index) {
    const Dto& dto = *queue_[index];
    // ns1 belongs to the response element, so object 0 takes ns2, object 1 takes ns3 and so on.
    const std::string prefix = "ns" + std::to_string(index + 2);
    out_.append("<multiRef id=\"id").append(std::to_string(index));
    out_.append("\" soapenc:root=\"0\" soapenv:encodingStyle=\"").append(kEncoding);
    out_.append("\" xsi:type=\"").append(prefix).append(":").append(dto.class_name());
    out_.append("\" xmlns:soapenc=\"").append(kEncoding);
    out_.append("\" xmlns:").append(prefix).append("=\"");
    append_escaped(out_, ns_);
    out_.append("\">");
    for (const FieldInfo& field : fields_of(dto.class_name())) write_field(dto, field, prefix);
    out_.append("</multiRef>");
  }

  void open(std::string_view name, std::string_view type) {
    out_.append("<").append(name).append(" xsi:type=\"").append(type).append("\">");
  }

  void close(std::string_view name) { out_.append("</").append(name).append(">"); }

  void write_field(const Dto& dto, const FieldInfo& field, const std::string& prefix) {
    const std::string_view name = field.name;
    switch (field.kind) {
      case FieldKind::Text:
        open(name, "xsd:string");
        append_escaped(out_, dto.text(name));
        close(name);
        return;
      case FieldKind::Double:
        open(name, "xsd:double");
        out_.append(java_double(dto.number(name)));
        close(name);
        return;
      case FieldKind::Integer:
        open(name, "xsd:int");
        out_.append(std::to_string(dto.integer(name)));
        close(name);
        return;
      case FieldKind::DateTime:
        // A missing date still gets its element, marked as nil.
        if (const auto value = dto.date_time(name)) {
          open(name, "xsd:dateTime");
          append_escaped(out_, *value);
          close(name);
        } else {
          out_.append("<").append(name).append(" xsi:type=\"xsd:dateTime\" xsi:nil=\"true\"/>");
        }
        return;
      case FieldKind::MedicamentoArray:
      case FieldKind::ItemPesquisaArray: {
        // This must be the object's own vector, because reference() keeps pointers to its items.
        // If object 0 holds two items, the type ends in "[2]" and the references are "#id1" and
        // "#id2"; an empty array gives "[0]" and no references.
        const std::vector<Dto>& items = dto.array(name);
        out_.append("<").append(name).append(" xsi:type=\"soapenc:Array\" soapenc:arrayType=\"");
        out_.append(prefix).append(":").append(item_class(field.kind));
        out_.append("[").append(std::to_string(items.size())).append("]\">");
        for (const Dto& item : items) {
          out_.append("<").append(name).append(" href=\"#").append(reference(item)).append("\"/>");
        }
        close(name);
        return;
      }
    }
  }

  std::string& out_;
  std::string_view ns_;
  std::vector<const Dto*> queue_;
};

// Whether a fault concerns the Body's contents, which SOAP 1.1 (4.4) answers
// with a detail element, rather than the envelope or a header entry, which it
// answers without one. Clients tell the two apart by the detail element.
bool is_about_body(std::string_view fault_code) {
  const auto colon = fault_code.find(':');
  // Drops the prefix and anything after the first dot: "soapenv:Client.Authentication" becomes
  // "Client", which is about the body.
  std::string_view local =
      colon == std::string_view::npos ? fault_code : fault_code.substr(colon + 1);
  local = local.substr(0, local.find('.'));
  return local != "VersionMismatch" && local != "MustUnderstand";
}

}  // namespace

// Works byte by byte, which suits UTF-8, since bytes of multi-byte characters never equal these
// ASCII ones.
void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\r':
        // A raw carriage return would reach the reader as a line feed, because XML parsers
        // normalise line ends.
        out += "&#xd;";
        break;
      default:
        out += c;
    }
  }
}

std::string java_double(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // Handled apart to keep the sign, and because zero lies below 1e-3 and would come out as
  // "0.0E0".
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // The shortest digits that read back as the same double, and their exponent.
  char buffer[64];
  // Without a precision to_chars gives the shortest form: 1234.5 becomes "1.2345e+03", so digits
  // is "12345" and exponent 3.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                    std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const auto e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const std::string_view exp_text = sci.substr(e_at + 1);
  // from_chars accepts a minus but no plus, so a plus is skipped.
  std::from_chars(exp_text.data() + (exp_text[0] == '+' ? 1 : 0), exp_text.data() + exp_text.size(),
                  exponent);

  std::string out = value < 0 ? "-" : "";
  const double magnitude = std::fabs(value);
  // Java writes plain decimals from 1e-3 up to, but not including, 1e7.
  if (magnitude >= 1e-3 && magnitude < 1e7) {
    if (exponent >= 0) {
      // For 1234.5 this is 4, giving "1234.5". For 30 the only digit is "3" and this is 2, so a
      // zero is added: "30.0".
      const auto int_digits = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= int_digits) {
        out += digits + std::string(int_digits - digits.size(), '0') + ".0";
      } else {
        out += digits.substr(0, int_digits) + "." + digits.substr(int_digits);
      }
    } else {
      // 0.05 has digit "5" and exponent -2, so one zero goes in between: "0.05".
      out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
  } else {
    // At least one digit must follow the point: 1e7 gives "1.0E7", 1.25e-5 gives "1.25E-5".
    out += digits.substr(0, 1) + "." + (digits.size() > 1 ? digits.substr(1) : "0");
    out += "E" + std::to_string(exponent);
  }
  return out;
}

std::string write_reply(std::string_view operation, const Dto& reply,
                        std::string_view service_namespace) {
  std::string out(kEnvelopeStart);
  MultiRefWriter writer(out, service_namespace);
  out.append("<ns1:").append(operation).append("Response soapenv:encodingStyle=\"");
  out.append(kEncoding).append("\" xmlns:ns1=\"");
  append_escaped(out, service_namespace);
  // Queues the reply first, so it is id0.
  out.append("\"><").append(operation).append("Return href=\"#").append(writer.reference(reply));
  out.append("\"/></ns1:").append(operation).append("Response>");
  // Called after the response element is closed, so that the multiRef elements become its siblings
  // in the Body.
  writer.write_queued();
  out.append(kEnvelopeEnd);
  return out;
}

std::string write_fault(std::string_view fault_code, std::string_view fault_string) {
  std::string out(kEnvelopeStart);
  out.append("<soapenv:Fault><faultcode>");
  append_escaped(out, fault_code);
  out.append("</faultcode><faultstring>");
  append_escaped(out, fault_string);
  out.append("</faultstring>");
  if (is_about_body(fault_code)) out.append("<detail/>");
  out.append("</soapenv:Fault>");
  out.append(kEnvelopeEnd);
  return out;
}

}  // namespace quenlar::sim
