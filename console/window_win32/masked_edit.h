// An EDIT control that behaves like an edit with an edit mask: it takes only
// digits at the digit positions, shows and keeps the literals, and shows the
// mask's blank character at every unfilled position.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "console/edit_mask.h"

namespace quenlar::win32 {

// Turns edit, an EDIT control, into a masked edit; mask must outlive it.
// The edit shows the mask's empty text afterwards.
void make_masked_edit(HWND edit, const EditMask& mask);

// The field's text: literals kept and a blank for every unfilled position.
std::string masked_field_text(HWND edit);

// Fills the field with the text fitted to the mask (EditMask::fit).
void set_masked_field_text(HWND edit, std::string_view text);

}  // namespace quenlar::win32
