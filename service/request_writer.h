// Turns a call of a service operation into its SOAP 1.1 RPC/encoded request
// document, byte for byte.
#pragma once

#include <string>

#include "service/wsfarmaciapopular.h"

namespace quenlar {

// The request document of op with its two parameters (either may be none), as
// UTF-8 bytes. Reads the registry; raises ESOAPError for what the contract
// cannot carry.
std::string write_request(const OperationInfo& op, const TRemotable* in0, const TRemotable* in1);

}  // namespace quenlar
