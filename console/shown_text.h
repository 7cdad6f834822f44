// The texts of a run as a view shows them: the program's own words as they
// are, and the pieces from outside (the service's messages, a fault string, an
// excerpt of a reply) masked with the passwords that the view's fields hold.
#pragma once

#include <string>

#include "common/mixed_text.h"
#include "common/secret_mask.h"
#include "console/form_view.h"

namespace quenlar {

// The passwords that the view's two password fields hold now.
SecretMask password_mask(const FormView& view);

// text as the view shows it in a message box or on a line of its own.
std::string shown_text(const FormView& view, const MixedText& text);

}  // namespace quenlar
