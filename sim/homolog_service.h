// One HTTP request of the substitute service, from its header fields and body
// to the status and body of the reply, with no HTTP server involved.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/homologation.h"

namespace quenlar::sim {

inline constexpr std::string_view kServicePath =
    "/farmaciapopular-autorizador/services/ServicoSolicitacaoWS";
inline constexpr std::string_view kReplyContentType = "text/xml; charset=utf-8";

struct HttpReply {
  int status = 200;
  std::string body;
  std::string operation;  // the operation read, when one was
  std::string verdict;    // the reply's status code, or the fault string
  // The deviations from the documented form that the lenient reading accepted.
  std::vector<std::string> notes;
};

class HomologService {
 public:
  HomologService(Credentials credentials, std::string service_namespace,
                 Reading reading = Reading::Lenient);

  // Answers a POST to the service path. soap_action is none when the request
  // carries no SOAPAction field.
  HttpReply answer(std::string_view content_type, std::optional<std::string_view> soap_action,
                   std::string_view body);

  const std::string& service_namespace() const { return namespace_; }

 private:
  Homologation rules_;
  const std::string namespace_;
  const Reading reading_;
};

// The status code that a reply object carries, whichever its class.
std::string status_code_of(const Dto& reply);

}  // namespace quenlar::sim
