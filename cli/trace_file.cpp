/*
 * Writes a message's head, then its body, choosing the masking by direction and adding a blank
 * line between them only when the head lacks one.
 */
#include "cli/trace_file.h"

namespace quenlar {

void TraceFile::write(const WireMessage& message) {
  file_.write(message.outgoing ? message.head : mask_.lines(message.head));
  if (!message.head.ends_with("\r\n\r\n") && !message.head.ends_with("\n\n")) file_.write("\r\n");
  file_.write(message.outgoing ? mask_password_elements(message.body)
                               : mask_.document(message.body));
  file_.write("\n\n");
}

}  // namespace quenlar
