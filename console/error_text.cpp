#include "console/error_text.h"

namespace quenlar {

std::string error_display_text(const std::exception& error) {
  std::string message = error.what();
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
      if (*inner.what() != '\0') message = inner.what();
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

bool run_handler(FormView& view, const std::function<void()>& handler) {
  try {
    handler();
    return true;
  } catch (const std::exception& error) {
    view.show_error(error_display_text(error));
  } catch (...) {
    view.show_error(error_display_text(std::string("Unknown error")));
  }
  return false;
}

}  // namespace quenlar
