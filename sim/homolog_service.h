// One HTTP request of the substitute service, from its header fields and body
// to the status and body of the reply, with no HTTP server involved: the
// request read, the scenarios tried, the programme's verdict, the journal.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret_mask.h"
#include "sim/homologation.h"
#include "sim/kit_store.h"
#include "sim/scenarios.h"

namespace quenlar::sim {

inline constexpr std::string_view kServicePath =
    "/farmaciapopular-autorizador/services/ServicoSolicitacaoWS";
inline constexpr std::string_view kReplyContentType = "text/xml; charset=utf-8";

struct HttpReply {
  int status = 200;
  std::string body;
  std::string operation;  // the operation read, when one was
  std::string verdict;    // the reply's status code, or the fault string
  std::string content_type = std::string(kReplyContentType);
  // What a scenario asks of the connection: a wait before the reply, and how
  // the reply goes out (or does not).
  std::chrono::milliseconds delay{0};
  ConnectionAction connection;
  std::optional<int> scenario;  // the rule that acted
  // The deviations from the documented form that the lenient reading accepted.
  std::vector<std::string> notes;
  // Why the journal could not keep the call, when it could not; the reply
  // goes out all the same.
  std::string journal_problem;
};

class HomologService {
 public:
  // Keeps its state in `store` and follows `scenarios`, which must outlive it;
  // without a store it keeps its state in memory, without scenarios it follows none.
  HomologService(Credentials credentials, std::string service_namespace,
                 Reading reading = Reading::Lenient, KitStore* store = nullptr,
                 ScenarioSet* scenarios = nullptr);

  // Answers a POST to the service path, and keeps the call in the journal.
  // soap_action is none when the request carries no SOAPAction field; client
  // is the caller's address.
  HttpReply answer(std::string_view content_type, std::optional<std::string_view> soap_action,
                   std::string_view body, std::string_view client = {});

  const std::string& service_namespace() const { return namespace_; }
  KitStore& store() { return *store_; }

 private:
  HttpReply verdict(std::string_view content_type, std::optional<std::string_view> soap_action,
                    std::string_view body, CallRecord& call);

  std::unique_ptr<KitStore> own_store_;
  KitStore* store_;
  ScenarioSet* scenarios_;
  // The accepted passwords, masked in the journal wherever a call carries
  // them: in any element or attribute, escaped or by entity.
  SecretMask passwords_;
  Homologation rules_;
  const std::string namespace_;
  const Reading reading_;
};

// The status code that a reply object carries, whichever its class.
std::string status_code_of(const Dto& reply);

}  // namespace quenlar::sim
