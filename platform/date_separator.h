// The date separator of the user's regional settings.
#pragma once

#include <string>

namespace quenlar {

// The text between day, month and year in the user's short date format, "/"
// when the settings cannot be read.
std::string date_separator();

}  // namespace quenlar
