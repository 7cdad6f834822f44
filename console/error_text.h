// The text rule of the default error display, and the road of a handler's
// error to it.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "common/mixed_text.h"
#include "console/form_view.h"

namespace quenlar {

// The message of the innermost nested error with a non-empty message, with a
// full stop added when it is not empty and its last character's code is above
// 46. The pieces that came from outside stay marked (Exception::text).
MixedText error_display_text(const std::exception& error);

// The rule applied to a bare message.
std::string error_display_text(const std::string& message);
MixedText error_display_text(const MixedText& message);

// Shows an error through view.show_error as the default error display does,
// its outside pieces masked with the passwords of the view's fields.
void display_error(FormView& view, const std::exception& error);

// Runs an event handler; an error that leaves it is shown (display_error). True
// when the handler returned normally.
bool run_handler(FormView& view, const std::function<void()>& handler);

}  // namespace quenlar
