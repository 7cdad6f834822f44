#include "service/request_writer.h"

#include "service/soap_errors.h"

namespace quenlar {

std::string write_request(const OperationInfo&, const TRemotable*, const TRemotable*) {
  throw ESOAPError("request writer not built yet");
}

}  // namespace quenlar
