// The reader of request documents: a SOAP 1.1 envelope in the RPC style with
// SOAP encoding. The strict reading takes exactly the documented form: the two
// parameters refer by href to multi-ref objects of the service's classes, every
// field present, in order and of the right type. The lenient reading takes
// every request a SOAP 1.1 RPC/encoded stack accepts, and notes each deviation
// from the documented form.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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
  // The operation the request names, when the reading got as far as its
  // element; empty otherwise.
  const std::string& operation() const { return operation_; }
  void set_operation(std::string operation) { operation_ = std::move(operation); }

 private:
  std::string fault_code_;
  std::string operation_;
};

enum class Reading { Lenient, Strict };

struct SoapRequest {
  const OperationInfo* operation = nullptr;
  Dto in0;  // of the operation's request class
  Dto in1;  // a UsuarioFarmaciaDTO
  // What the lenient reading accepted beyond the documented form: one short
  // English text for each kind of deviation, naming where it was found, in
  // the order first met. Empty under the strict reading.
  std::vector<std::string> notes;
};

// Reads one request document. Raises RequestError, with a text that names the
// element at fault, for anything that is not a request of the service (under
// Reading::Strict, not exactly one in the documented form). Error texts and
// notes never quote the contents of text fields, so no password leaks.
SoapRequest read_request(std::string_view document, std::string_view service_namespace,
                         Reading reading = Reading::Lenient);

// The operation a request document names (the name of one of the service's
// operations, in its namespace, first in the Body), read as far as the
// document allows; empty when it names none.
std::string operation_of(std::string_view document, std::string_view service_namespace);

// Whether text is an xsd:dateTime in its lexical form (with real calendar dates).
bool is_xsd_date_time(std::string_view text);

}  // namespace quenlar::sim
