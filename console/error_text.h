// The text rule of the default error display.
#pragma once

#include <exception>
#include <string>

namespace quenlar {

// The message of the innermost nested error with a non-empty message, with a
// full stop added when it is not empty and its last character's code is above 46.
std::string error_display_text(const std::exception& error);

// The rule applied to a bare message.
std::string error_display_text(const std::string& message);

}  // namespace quenlar
