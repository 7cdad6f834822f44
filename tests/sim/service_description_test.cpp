/*
 * Checks the WSDL text that service_description generates against the tables that describe the
 * service's classes and operations. Each test builds a Description, which parses the generated
 * text once and answers XPath queries with lists of attribute values. The tests compare those
 * lists, order included, with lists worked out from ClassInfo, FieldInfo and OperationInfo, so the
 * schema and the tables can't drift apart unnoticed.
 */
#include "sim/service_description.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <memory>
#include <string>
#include <vector>

#include "build_settings.h"
#include "service/wsfarmaciapopular.h"

namespace quenlar::sim {
namespace {

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// The described schema, queried by XPath with the description's prefixes.
class Description {
 public:
  // XML_PARSE_NONET keeps the parser off the network. Text that can't be parsed leaves doc_ null,
  // which parsed() reports.
  Description()
      : text_(service_description("http://127.0.0.1:1/x", settings::kServiceNamespace)),
        doc_(xmlReadMemory(text_.data(), static_cast<int>(text_.size()), nullptr, nullptr,
                           XML_PARSE_NONET)) {}

  bool parsed() const { return doc_ != nullptr; }

  // The values of the attribute `attribute` of the nodes that path selects, in document order.
  std::vector<std::string> values(const std::string& path, const char* attribute) const {
    std::vector<std::string> out;
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> context(
        xmlXPathNewContext(doc_.get()), xmlXPathFreeContext);
    const std::pair<const char*, std::string> prefixes[] = {
        {"wsdl", "http://schemas.xmlsoap.org/wsdl/"},
        {"s", "http://www.w3.org/2001/XMLSchema"},
        {"tns", std::string(settings::kServiceNamespace)}};
    // XPath 1.0 takes an unprefixed name to mean no namespace, so the paths need prefixes of their
    // own. These are bound by URI and need not match the ones the document uses.
    for (const auto& [prefix, uri] : prefixes) {
      xmlXPathRegisterNs(context.get(), reinterpret_cast<const xmlChar*>(prefix),
                         reinterpret_cast<const xmlChar*>(uri.c_str()));
    }
    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> found(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(path.c_str()), context.get()),
        xmlXPathFreeObject);
    // A malformed path gives the same empty list as a path that selects nothing.
    if (!found || !found->nodesetval) return out;
    for (int i = 0; i < found->nodesetval->nodeNr; ++i) {
      // xmlGetProp matches the local name whatever the attribute's namespace and returns a copy
      // that must be freed here. A missing attribute becomes "(none)", so the list still has one
      // entry per selected node.
      xmlChar* value =
          xmlGetProp(found->nodesetval->nodeTab[i], reinterpret_cast<const xmlChar*>(attribute));
      out.emplace_back(value ? reinterpret_cast<const char*>(value) : "(none)");
      xmlFree(value);
    }
    return out;
  }

 private:
  // Must stay declared before doc_, whose initializer reads this text.
  std::string text_;
  std::unique_ptr<xmlDoc, DocFree> doc_;
};

// The name is placed between single quotes unescaped, so it must not contain an apostrophe.
std::string type_path(std::string_view name) {
  return "/wsdl:definitions/wsdl:types/s:schema/s:complexType[@name='" + std::string(name) + "']";
}

// How a field of each kind is typed in the schema.
std::string schema_type(FieldKind kind) {
  // The results are compared as plain attribute text, so the prefixes here are those written in
  // the document, xsd rather than the s of the queries.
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
      return "tns:ArrayOfMedicamentoDTO";
    case FieldKind::ItemPesquisaArray:
      return "tns:ArrayOfItemPesquisaDTO";
  }
  return {};
}

TEST(ServiceDescription, DescribesEveryClassWithItsFieldsInOrderAndTheirTypes) {
  const Description d;
  // Stops the test before any query runs on a null document.
  ASSERT_TRUE(d.parsed());
  std::size_t classes = 0;
  for (const TypeRegistry::Entry& entry : type_registry().entries()) {
    const ClassInfo& cls = *entry.cls;
    SCOPED_TRACE(std::string(cls.xml_type));
    const std::string path = type_path(cls.xml_type);
    ASSERT_EQ(d.values(path, "name").size(), 1u);
    // Array types have a restriction instead of a field sequence; the next test covers them.
    if (cls.array_item) continue;
    ++classes;
    // A derived class adds its own fields to its base's through an extension.
    std::string sequence = path + "/s:sequence/s:element";
    std::size_t inherited = 0;
    if (cls.base) {
      EXPECT_EQ(d.values(path + "/s:complexContent/s:extension", "base"),
                std::vector<std::string>{"tns:" + std::string(cls.base->xml_type)});
      sequence = path + "/s:complexContent/s:extension/s:sequence/s:element";
      // The fields of a derived class start with those of its base. With 3 in the base and 5 in
      // all, the extension must list just the last 2.
      inherited = cls.base->fields.size();
    }
    const std::vector<std::string> names = d.values(sequence, "name");
    const std::vector<std::string> types = d.values(sequence, "type");
    std::vector<std::string> expected_names;
    std::vector<std::string> expected_types;
    for (const FieldInfo& f : cls.fields.subspan(inherited)) {
      expected_names.emplace_back(f.name);
      expected_types.push_back(schema_type(f.kind));
    }
    EXPECT_EQ(names, expected_names);
    EXPECT_EQ(types, expected_types);
  }
  // Keeps the loop from passing on an empty or shortened registry. Registering another non-array
  // class means raising this number.
  EXPECT_EQ(classes, 14u);
}

TEST(ServiceDescription, DescribesTheArraysAsSoapEncodedArraysOfTheirItems) {
  const Description d;
  for (const ClassInfo* array : {&kArrayOfMedicamentoDTO, &kArrayOfItemPesquisaDTO}) {
    const std::string restriction = type_path(array->xml_type) + "/s:complexContent/s:restriction";
    EXPECT_EQ(d.values(restriction, "base"), std::vector<std::string>{"soapenc:Array"});
    EXPECT_EQ(d.values(restriction + "/s:attribute", "ref"),
              std::vector<std::string>{"soapenc:arrayType"});
    // The query gives the bare name arrayType, which also finds the attribute when it carries a
    // namespace prefix.
    EXPECT_EQ(d.values(restriction + "/s:attribute", "arrayType"),
              std::vector<std::string>{"tns:" + std::string(array->array_item->xml_type) + "[]"});
  }
}

TEST(ServiceDescription, TypesEachOperationsPartsWithTheContractsClasses) {
  const Description d;
  for (const OperationInfo* op :
       {&kExecutarSolicitacao, &kConfirmarAutorizacao, &kConfirmarRecebimento,
        &kPesquisarAutorizacoes, &kExecutarEstorno}) {
    const std::string name(op->name);
    // The parts must come as in0, then in1. The parentheses around the expected vector stop the
    // macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(
        d.values("/wsdl:definitions/wsdl:message[@name='" + name + "Request']/wsdl:part", "type"),
        (std::vector<std::string>{"tns:" + std::string(op->in0->xml_type),
                                  "tns:" + std::string(op->in1->xml_type)}));
    EXPECT_EQ(
        d.values("/wsdl:definitions/wsdl:message[@name='" + name + "Response']/wsdl:part", "type"),
        std::vector<std::string>{"tns:" + std::string(op->result->xml_type)});
  }
}

}  // namespace
}  // namespace quenlar::sim
