// Turns a reply body into the reply object of one call, none, or an error.
#pragma once

#include <memory>
#include <string_view>

#include "service/wsfarmaciapopular.h"

namespace quenlar {

// Reads a reply of op. boundary is the MIME boundary of a multipart/related
// reply, empty otherwise. Returns the reply object (of op.result) or none;
// raises the errors of soap_errors.h.
std::shared_ptr<TRemotable> read_reply(std::string_view body, std::string_view boundary,
                                       const OperationInfo& op);

}  // namespace quenlar
