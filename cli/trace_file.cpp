#include "cli/trace_file.h"

namespace quenlar {

void TraceFile::write(const WireMessage& message) {
  write_all(message.head);
  if (!message.head.ends_with("\r\n\r\n") && !message.head.ends_with("\n\n")) write_all("\r\n");
  write_all(mask_passwords(message.body));
  write_all("\n\n");
}

}  // namespace quenlar
