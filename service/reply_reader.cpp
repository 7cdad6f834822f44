#include "service/reply_reader.h"

#include "service/soap_errors.h"

namespace quenlar {

std::shared_ptr<TRemotable> read_reply(std::string_view, std::string_view, const OperationInfo&) {
  throw ESOAPError("reply reader not built yet");
}

}  // namespace quenlar
