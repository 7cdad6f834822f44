// Reading a service description (WSDL 1.1) for the address of one port.
#pragma once

#include <string>
#include <string_view>

namespace quenlar {

// The SOAP address (soap:address location) of the port named port, looked for
// first in the service named service and then in any other. location names
// the description in the messages. Raises ESOAPError when the document is not
// a description, has no such port or address, or the address is not an
// absolute http or https URL.
std::string soap_address_of(std::string_view description, std::string_view service,
                            std::string_view port, const std::string& location);

// Judges the address a service description sends the calls to, with the
// logins and passwords: a description fetched over https may not send them
// over plain http. Raises ESOAPError naming both addresses.
void check_soap_address(const std::string& description_url, const std::string& soap_url);

}  // namespace quenlar
