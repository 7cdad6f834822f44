#include "cli/trace_file.h"

namespace quenlar {

void TraceFile::write(const WireMessage& message) {
  file_.write(mask_(message.head));
  if (!message.head.ends_with("\r\n\r\n") && !message.head.ends_with("\n\n")) file_.write("\r\n");
  file_.write(mask_(mask_password_elements(message.body)));
  file_.write("\n\n");
}

}  // namespace quenlar
