/*
 * Joins a parse error's parts into its message; the base is built before they are moved.
 */
#include "service/soap_errors.h"

#include <utility>

namespace quenlar {

EDOMParseError::EDOMParseError(Parts parts)
    : Exception(MixedText::outside(parts.reason) + "\r\nLine: " + std::to_string(parts.line) +
                "\r\n" + MixedText::outside(parts.excerpt)),
      parts_(std::move(parts)) {}

}  // namespace quenlar
