// Replies in the encoded multi-ref form of a Java SOAP stack: the response
// element refers to the reply object, and every object is a top-level
// <multiRef> element with every field of its class, in declaration order.
#pragma once

#include <string>
#include <string_view>

#include "sim/dto.h"

namespace quenlar::sim {

// The reply document of an operation, reply being an object of its reply class.
std::string write_reply(std::string_view operation, const Dto& reply,
                        std::string_view service_namespace);

// A SOAP 1.1 fault document; a fault about the Body's contents (any code but
// VersionMismatch and MustUnderstand) carries an empty detail element.
std::string write_fault(std::string_view fault_code, std::string_view fault_string);

// A double as Java writes it: "30.0", "0.99", "1.0E-5", "1.0E7", "NaN", "Infinity".
std::string java_double(double value);

// Appends text to out, escaped for element content and attribute values.
void append_escaped(std::string& out, std::string_view text);

}  // namespace quenlar::sim
