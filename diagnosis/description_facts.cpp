/*
 * Parses a reply's body as XML and, when the root is a definitions element in the WSDL namespace,
 * collects the names of its services, port types and operations. A body that fails either test
 * comes back with is_description false, the reason in problem and empty lists. The names are
 * outside text, so each is bounded before it is kept, and a list stops growing at kNamesKept.
 */
#include "diagnosis/description_facts.h"

#include "diagnosis/outside_text.h"
#include "service/xml_document.h"

namespace quenlar::diagnosis {

namespace {

constexpr std::string_view kWsdlNamespace = "http://schemas.xmlsoap.org/wsdl/";
constexpr std::size_t kNamesKept = 20;

// An attribute with a namespace prefix is passed over, and an absent or empty name gives an empty
// string.
std::string name_of(const xmlNode* node) {
  for (const xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
    if (attr->ns == nullptr && xml::text_of(attr->name) == "name" && attr->children != nullptr) {
      return bounded_text(xml::text_of(attr->children->content), 80);
    }
  }
  return {};
}

}  // namespace

DescriptionFacts description_facts(std::string_view body) {
  DescriptionFacts facts;
  const xml::Parsed parsed = xml::parse(body, XML_PARSE_NOBLANKS);
  if (!parsed.doc) {
    facts.problem = "não é XML (" + bounded_text(parsed.fault.reason, 120) + ", linha " +
                    std::to_string(parsed.fault.line) + ")";
    return facts;
  }
  const xmlNode* root = xmlDocGetRootElement(parsed.doc.get());
  if (root == nullptr || !xml::is_element(root, kWsdlNamespace, "definitions")) {
    facts.problem = "o documento não é uma descrição de serviço (WSDL): começa por <" +
                    (root != nullptr ? bounded_text(xml::text_of(root->name), 60) : "") + ">";
    return facts;
  }
  facts.is_description = true;
  for (const xmlNode* child = root->children; child != nullptr; child = child->next) {
    // With services full, a further service fails both tests and is dropped.
    if (xml::is_element(child, kWsdlNamespace, "service") && facts.services.size() < kNamesKept) {
      facts.services.push_back(name_of(child));
    } else if (xml::is_element(child, kWsdlNamespace, "portType") &&
               facts.port_types.size() < kNamesKept) {
      PortTypeFacts type{name_of(child), {}};
      for (const xmlNode* op = child->children; op != nullptr; op = op->next) {
        if (xml::is_element(op, kWsdlNamespace, "operation") &&
            type.operations.size() < kNamesKept) {
          type.operations.push_back(name_of(op));
        }
      }
      facts.port_types.push_back(std::move(type));
    }
  }
  return facts;
}

}  // namespace quenlar::diagnosis
