/*
 * Finds the URL that a WSDL document gives for calling one port of a service, and refuses a step
 * down from HTTPS to HTTP. The lookup parses the text, picks the port by name, takes its SOAP
 * address and checks that this is a web URL; each step that finds nothing usable ends in an
 * ESOAPError naming the location. The scheme check is a separate function working on the two URLs
 * alone, so a caller has to run it in addition to the lookup. Nothing is kept between calls.
 */
#include "service/service_description.h"

#include "common/ascii.h"
#include "common/secret_mask.h"
#include "service/http_exchange.h"
#include "service/soap_errors.h"
#include "service/xml_document.h"

namespace quenlar {

namespace {

constexpr std::string_view kWsdlNamespace = "http://schemas.xmlsoap.org/wsdl/";
constexpr std::string_view kSoapBindingNamespace = "http://schemas.xmlsoap.org/wsdl/soap/";

using xml::is_element;
using xml::text_of;

// Matches unprefixed attributes only. The result is a view into the parsed tree, valid as long as
// the document; a missing attribute and an empty one both give an empty view.
std::string_view attribute(const xmlNode* node, const char* name) {
  for (const xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
    if (attr->ns == nullptr && text_of(attr->name) == name && attr->children != nullptr) {
      return text_of(attr->children->content);
    }
  }
  return {};
}

// The soap:address element of a port, or none.
const xmlNode* soap_address(const xmlNode* port) {
  for (const xmlNode* child = port->children; child != nullptr; child = child->next) {
    if (is_element(child, kSoapBindingNamespace, "address")) return child;
  }
  return nullptr;
}

// The port named port in a service element, or none.
const xmlNode* port_of(const xmlNode* service, std::string_view port) {
  for (const xmlNode* child = service->children; child != nullptr; child = child->next) {
    if (is_element(child, kWsdlNamespace, "port") && attribute(child, "name") == port) return child;
  }
  return nullptr;
}

// An absolute http or https URL with a host.
bool is_web_address(std::string_view address) {
  std::size_t rest = 0;
  if (starts_with_ignoring_case(address, "https://")) {
    rest = 8;
  } else if (starts_with_ignoring_case(address, "http://")) {
    rest = 7;
  } else {
    return false;
  }
  const std::size_t host_end = address.find_first_of(":/?#", rest);
  return (host_end == std::string_view::npos ? address.size() : host_end) > rest;
}

}  // namespace

std::string soap_address_of(std::string_view description, std::string_view service,
                            std::string_view port, const std::string& location) {
  const std::string where = "the service description at '" + location + "'";
  // A fault needs no words of its own: the error below says what went wrong.
  const xml::Parsed parsed = xml::parse(description, 0);
  const xmlNode* root = parsed.doc ? xmlDocGetRootElement(parsed.doc.get()) : nullptr;
  if (root == nullptr || !is_element(root, kWsdlNamespace, "definitions")) {
    throw ESOAPError("No WSDL document in " + where);
  }
  const xmlNode* found = nullptr;
  // The named service first, then any other that has a port of that name.
  for (const bool named : {true, false}) {
    for (const xmlNode* child = root->children; child != nullptr && found == nullptr;
         child = child->next) {
      if (!is_element(child, kWsdlNamespace, "service")) continue;
      if ((attribute(child, "name") == service) != named) continue;
      // A service without the port leaves found null, so the search goes on; the first match ends
      // both passes.
      found = port_of(child, port);
    }
  }
  if (found == nullptr) {
    throw ESOAPError("No port " + std::string(port) + " of service " + std::string(service) +
                     " in " + where);
  }
  const xmlNode* address = soap_address(found);
  // A port without a SOAP 1.1 address element and one with an empty location end in the same
  // error.
  const std::string_view url = address != nullptr ? attribute(address, "location") : "";
  if (url.empty()) {
    throw ESOAPError("No SOAP address for port " + std::string(port) + " in " + where);
  }
  if (!is_web_address(url)) {
    throw ESOAPError("The SOAP address '" + MixedText::outside(std::string(url)) + "' in " + where +
                     " is not an absolute http or https URL");
  }
  // Copied because url points into the tree that parsed frees on return.
  return std::string(url);
}

// Only HTTPS followed by HTTP throws; a description read over HTTP may name either scheme.
void check_soap_address(const std::string& description_url, const std::string& soap_url) {
  if (scheme_of(description_url) == "https" && scheme_of(soap_url) == "http") {
    throw ESOAPError("The service description at '" + without_credentials(description_url) +
                     "' came over HTTPS but sends the calls over plain HTTP to '" +
                     MixedText::outside(without_credentials(soap_url)) + "': refused");
  }
}

}  // namespace quenlar
