// The one mask that hides the two passwords in a request or reply document,
// wherever the document is shown or kept (trace files, the kit's journal).
#pragma once

#include <string>
#include <string_view>

namespace quenlar {

// What a password's contents become, whatever its length.
inline constexpr std::string_view kMaskedPassword = "********";

// The body with the contents of every senhaFarmacia and senhaVendedor element
// (any prefix and attributes; escaped or CDATA content) replaced by
// kMaskedPassword, and so the contents of any element that such an element
// refers to by href="#id". An element left open masks everything after its
// start tag.
std::string mask_passwords(std::string_view body);

}  // namespace quenlar
