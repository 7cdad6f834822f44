// The strict reader of request documents: a SOAP 1.1 envelope in the RPC style
// with SOAP encoding, whose two parameters refer by href to multi-ref objects of
// the service's classes, every field present, in order and of the right type.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/dto.h"

namespace quenlar::sim {

inline constexpr std::string_view kFaultClient = "soapenv:Client";
inline constexpr std::string_view kFaultServer = "soapenv:Server.userException";
inline constexpr std::string_view kFaultVersionMismatch = "soapenv:VersionMismatch";
inline constexpr std::string_view kFaultMustUnderstand = "soapenv:MustUnderstand";

// A request that cannot be read; its code and text make the SOAP fault.
class RequestError : public std::runtime_error {
 public:
  explicit RequestError(const std::string& message, std::string_view fault_code = kFaultClient)
      : std::runtime_error(message), fault_code_(fault_code) {}
  const std::string& fault_code() const { return fault_code_; }

 private:
  std::string fault_code_;
};

struct SoapRequest {
  const OperationSpec* operation = nullptr;
  Dto in0;  // of the operation's request class
  Dto in1;  // a UsuarioFarmaciaDTO
};

// Reads one request document. Raises RequestError, with a text that names the
// element at fault, for anything that is not exactly a request of the service.
// Error texts never quote the contents of text fields, so no password leaks.
SoapRequest read_request(std::string_view document, std::string_view service_namespace);

// Whether text is an xsd:dateTime in its lexical form (with real calendar dates).
bool is_xsd_date_time(std::string_view text);

}  // namespace quenlar::sim
