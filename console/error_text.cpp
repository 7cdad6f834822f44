#include "console/error_text.h"

#include "common/exception.h"
#include "console/shown_text.h"

namespace quenlar {

namespace {

// An error's message, its outside pieces marked when the system raised it.
MixedText message_of(const std::exception& error) {
  if (const auto* own = dynamic_cast<const Exception*>(&error)) return own->text();
  return MixedText(std::string(error.what()));
}

}  // namespace

MixedText error_display_text(const std::exception& error) {
  MixedText message = message_of(error);
  // Each level of nesting is reached by rethrowing it; holding the caught
  // error keeps it alive while the next level is looked at.
  std::exception_ptr holder;
  const std::exception* current = &error;
  for (;;) {
    try {
      std::rethrow_if_nested(*current);
      break;
    } catch (const std::exception& inner) {
      holder = std::current_exception();
      current = &inner;
      if (*inner.what() != '\0') message = message_of(inner);
    } catch (...) {
      break;
    }
  }
  return error_display_text(message);
}

std::string error_display_text(const std::string& message) {
  // A UTF-8 text ends either in an ASCII byte, its last character, or in a
  // continuation byte (0x80 and above) of a character whose code is above 127:
  // comparing the last byte with the full stop's code decides for both.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > 46) {
    return message + ".";
  }
  return message;
}

MixedText error_display_text(const MixedText& message) {
  const std::string plain = message.plain();
  return error_display_text(plain) == plain ? message : message + ".";
}

void display_error(FormView& view, const std::exception& error) {
  view.show_error(shown_text(view, error_display_text(error)));
}

bool run_handler(FormView& view, const std::function<void()>& handler) {
  try {
    handler();
    return true;
  } catch (const std::exception& error) {
    display_error(view, error);
  } catch (...) {
    view.show_error(error_display_text(std::string("Unknown error")));
  }
  return false;
}

}  // namespace quenlar
