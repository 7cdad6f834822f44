/*
 * Builds the WSDL text by string concatenation from the type registry and the operation table, so
 * a type or operation registered there appears without a change here. service_description walks
 * the operations once and fills separate texts for messages, port type and binding, then joins
 * them after the schema that schema_types makes. The sections refer to each other only by name
 * under the tns prefix, so a name changed in one must change in the others.
 */
#include "sim/service_description.h"

#include "service/wsfarmaciapopular.h"
#include "sim/dto.h"
#include "sim/reply_writer.h"

namespace quenlar::sim {

namespace {

// The same URI stands literally in the body encodingStyle and in the soapenc prefix of
// service_description; all three must stay equal.
constexpr std::string_view kEncodingNs = "http://schemas.xmlsoap.org/soap/encoding/";

std::string escaped(std::string_view text) {
  std::string out;
  append_escaped(out, text);
  return out;
}

// The schema type of a field kind, as the description names it.
std::string schema_type(FieldKind kind) {
  switch (kind) {
    case FieldKind::Text:
      return "xsd:string";
    case FieldKind::Double:
      return "xsd:double";
    case FieldKind::Integer:
      return "xsd:int";
    case FieldKind::DateTime:
      return "xsd:dateTime";
    case FieldKind::MedicamentoArray:
      return "tns:" + std::string(kArrayOfMedicamentoDTO.xml_type);
    case FieldKind::ItemPesquisaArray:
      return "tns:" + std::string(kArrayOfItemPesquisaDTO.xml_type);
  }
  // Reached only when kind holds none of the values above.
  return {};
}

// Texts, date-times and arrays may be absent (nil); numbers may not.
bool nillable(FieldKind kind) { return kind != FieldKind::Double && kind != FieldKind::Integer; }

// Each element lacks minOccurs, which XML Schema reads as 1: an absent value is sent as a nil
// element, not left out.
void append_sequence(std::string& out, std::span<const FieldInfo> fields, const char* indent) {
  out.append(indent).append("<sequence>\n");
  for (const FieldInfo& field : fields) {
    out.append(indent).append("  <element name=\"").append(field.name).append("\"");
    if (nillable(field.kind)) out.append(" nillable=\"true\"");
    out.append(" type=\"").append(schema_type(field.kind)).append("\"/>\n");
  }
  out.append(indent).append("</sequence>\n");
}

// One complexType per registered type, in the order of registration: the
// SOAP-encoded arrays, then the classes with their fields in declaration order.
std::string schema_types(std::string_view tns) {
  // The import lets the array types refer to soapenc:Array. The prefixes soapenc, tns, wsdl and
  // xsd are not declared here but on the root element that service_description writes.
  std::string out =
      "  <wsdl:types>\n    <schema xmlns=\"http://www.w3.org/2001/XMLSchema\" "
      "targetNamespace=\"" +
      escaped(tns) + "\">\n      <import namespace=\"" + std::string(kEncodingNs) + "\"/>\n";
  for (const TypeRegistry::Entry& entry : type_registry().entries()) {
    const ClassInfo& cls = *entry.cls;
    out.append("      <complexType name=\"").append(cls.xml_type).append("\">\n");
    // The array test comes first, so a class with array_item set is written as an array and its
    // fields and base are ignored.
    if (cls.array_item) {
      out.append("        <complexContent>\n          <restriction base=\"soapenc:Array\">\n")
          .append("            <attribute ref=\"soapenc:arrayType\" wsdl:arrayType=\"tns:")
          .append(cls.array_item->xml_type)
          .append("[]\"/>\n          </restriction>\n        </complexContent>\n");
    } else if (cls.base) {
      // Inherited fields come first in the table; the extension adds the rest.
      out.append("        <complexContent>\n          <extension base=\"tns:")
          .append(cls.base->xml_type)
          .append("\">\n");
      // Skips as many fields as the base has: with 3 in the base and 5 in the class, only the
      // fields at index 3 and 4 are written. The class table must therefore repeat the whole base
      // table at its start and never be shorter.
      append_sequence(out, cls.fields.subspan(cls.base->fields.size()), "            ");
      out.append("          </extension>\n        </complexContent>\n");
    } else {
      append_sequence(out, cls.fields, "        ");
    }
    out.append("      </complexType>\n");
  }
  return out + "    </schema>\n  </wsdl:types>\n";
}

}  // namespace

std::string service_description(std::string_view address, std::string_view ns) {
  const std::string tns = escaped(ns);
  // Starts with a blank because it follows the body tag name directly, and ends by closing that
  // empty element.
  const std::string encoded =
      R"( use="encoded" encodingStyle="http://schemas.xmlsoap.org/soap/encoding/" namespace=")" +
      tns + R"("/>)";
  std::string messages;
  std::string port_type;
  std::string binding;
  for (const OperationInfo* op : operations()) {
    const std::string name(op->name);
    // Request parts are named in0 and in1, the names parameterOrder lists below; the single
    // response part is the operation name plus "Return".
    messages += R"(  <wsdl:message name=")" + name + R"(Request">
    <wsdl:part name="in0" type="tns:)" +
                std::string(op->in0->xml_type) + R"("/>
    <wsdl:part name="in1" type="tns:)" +
                std::string(op->in1->xml_type) + R"("/>
  </wsdl:message>
  <wsdl:message name=")" +
                name + R"(Response">
    <wsdl:part name=")" +
                name + R"(Return" type="tns:)" + std::string(op->result->xml_type) + R"("/>
  </wsdl:message>
)";
    port_type += R"(    <wsdl:operation name=")" + name + R"(" parameterOrder="in0 in1">
      <wsdl:input name=")" +
                 name + R"(Request" message="tns:)" + name + R"(Request"/>
      <wsdl:output name=")" +
                 name + R"(Response" message="tns:)" + name + R"(Response"/>
    </wsdl:operation>
)";
    // The input and output names repeat those of the port type, which ties each binding entry to
    // its operation.
    binding += R"(    <wsdl:operation name=")" + name + R"(">
      <wsdlsoap:operation soapAction=""/>
      <wsdl:input name=")" +
               name + R"(Request"><wsdlsoap:body)" + encoded + R"(</wsdl:input>
      <wsdl:output name=")" +
               name + R"(Response"><wsdlsoap:body)" + encoded + R"(</wsdl:output>
    </wsdl:operation>
)";
  }
  // WSDL 1.1 fixes the order types, messages, port type, binding, service. schema_types gets the
  // raw ns since it escapes the text itself; passing tns would escape it twice.
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<wsdl:definitions targetNamespace=")" +
         tns + R"(" xmlns:tns=")" + tns + R"("
    xmlns:wsdl="http://schemas.xmlsoap.org/wsdl/"
    xmlns:wsdlsoap="http://schemas.xmlsoap.org/wsdl/soap/"
    xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/"
    xmlns:xsd="http://www.w3.org/2001/XMLSchema">
)" + schema_types(ns) +
         messages +
         R"(  <wsdl:portType name="ServicoSolicitacaoWS">
)" + port_type +
         R"(  </wsdl:portType>
  <wsdl:binding name="ServicoSolicitacaoWSSoapBinding" type="tns:ServicoSolicitacaoWS">
    <wsdlsoap:binding style="rpc" transport="http://schemas.xmlsoap.org/soap/http"/>
)" + binding +
         R"(  </wsdl:binding>
  <wsdl:service name="ServicoSolicitacaoWSService">
    <wsdl:port name="ServicoSolicitacaoWS" binding="tns:ServicoSolicitacaoWSSoapBinding">
      <wsdlsoap:address location=")" +
         escaped(address) + R"("/>
    </wsdl:port>
  </wsdl:service>
</wsdl:definitions>
)";
}

}  // namespace quenlar::sim
