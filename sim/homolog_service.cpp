/*
 * Turns one SOAP call into an HTTP reply and a journal record. answer() times the call, has
 * verdict() fill the reply and part of the record, then completes the record and appends it to the
 * store. verdict() checks the header fields, reads the request, asks the scenarios for a decision
 * and, where they give no reply, lets the rules handle the call. A failed check does not end the
 * call at once, since a scenario can still replace the fault, delay it or disturb the connection.
 */
#include "sim/homolog_service.h"

#include <libxml/parser.h>

#include <cctype>
#include <chrono>

#include "common/ascii.h"
#include "sim/reply_writer.h"
#include "sim/request_reader.h"

namespace quenlar::sim {

namespace {

// Once one character other than a space or tab is found, the search from the end finds one too, so
// the length cannot underflow.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Whether a Content-Type value is text/xml, with no charset or UTF-8.
bool is_text_xml(std::string_view value) {
  const auto semicolon = value.find(';');
  if (ascii_lowered(trim(value.substr(0, semicolon))) != "text/xml") return false;
  std::string_view params = semicolon == std::string_view::npos ? "" : value.substr(semicolon + 1);
  // For text/xml; charset="UTF-8"; x=1 the charset loses its quotes, is lowered and passes, and x
  // is skipped. If charset is repeated, each one must be UTF-8.
  while (!params.empty()) {
    const auto next = params.find(';');
    const std::string_view param = trim(params.substr(0, next));
    params = next == std::string_view::npos ? "" : params.substr(next + 1);
    const auto eq = param.find('=');
    if (eq == std::string_view::npos || ascii_lowered(trim(param.substr(0, eq))) != "charset")
      continue;
    std::string_view charset = trim(param.substr(eq + 1));
    if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"') {
      charset = charset.substr(1, charset.size() - 2);
    }
    if (ascii_lowered(charset) != "utf-8") return false;
  }
  return true;
}

HttpReply fault(std::string_view code, const std::string& message) {
  HttpReply reply;
  reply.status = 500;
  reply.body = write_fault(code, message);
  reply.verdict = message;
  return reply;
}

}  // namespace

// Returns the first of the three fields that has text. An unset field reads as empty, so a reply
// with only codigoRetorno set gives that one.
std::string status_code_of(const Dto& reply) {
  for (const char* field : {"inAutorizacaoSolicitacao", "codigoRetorno", "inSituacaoEstorno"}) {
    std::string code = reply.text(field);
    if (!code.empty()) return code;
  }
  return {};
}

// A store passed in stays the caller's; without one the service makes and owns its own. rules_ is
// built from *store_, so own_store_, store_ and rules_ must be initialised in that order, which
// their declaration order decides.
HomologService::HomologService(Credentials credentials, std::string service_namespace,
                               Reading reading, KitStore* store, ScenarioSet* scenarios)
    : own_store_(store ? nullptr : std::make_unique<KitStore>(StoreOptions{})),
      store_(store ? store : own_store_.get()),
      scenarios_(scenarios),
      rules_(std::move(credentials), *store_),
      namespace_(std::move(service_namespace)),
      reading_(reading) {
  // The parser's globals are set up once here, before server threads read requests.
  xmlInitParser();
}

HttpReply HomologService::answer(std::string_view content_type,
                                 std::optional<std::string_view> soap_action,
                                 std::string_view body, std::string_view client) {
  const auto start = std::chrono::steady_clock::now();
  CallRecord call;
  call.time = rfc3339_now();
  call.client = std::string(client);
  HttpReply reply = verdict(content_type, soap_action, body, call);
  call.operation = reply.operation;
  call.scenario = reply.scenario;
  call.request = journal_document(body);
  // When the connection is closed or reset the client gets no reply, so the record keeps no status
  // or reply, and the code that verdict() may have set is removed.
  const bool sent = !std::holds_alternative<CloseConnection>(reply.connection) &&
                    !std::holds_alternative<ResetConnection>(reply.connection);
  if (sent) {
    call.http_status = reply.status;
    call.reply = journal_document(reply.body, body);
  } else {
    call.code.reset();
  }
  // Waits still to come are counted in: 5 ms of work, a delay of 200 ms and a dribble of 1000 ms
  // are recorded as 1205.
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start) +
              reply.delay;
  if (const auto* dribble = std::get_if<Dribble>(&reply.connection)) took += dribble->duration;
  call.duration_ms = took.count();
  store_->append_call(call);
  return reply;
}

HttpReply HomologService::verdict(std::string_view content_type,
                                  std::optional<std::string_view> soap_action,
                                  std::string_view body, CallRecord& call) {
  std::optional<SoapRequest> request;
  HttpReply reply;
  if (!is_text_xml(content_type)) {
    reply = fault(kFaultClient,
                  "The Content-Type '" + std::string(content_type) + "' is not text/xml in UTF-8");
  } else if (!soap_action) {
    reply = fault(kFaultClient, "The request carries no SOAPAction header field");
  } else {
    try {
      // When this raises, request stays empty, and the steps below test it to know whether there
      // is a call to handle.
      request = read_request(body, namespace_, reading_);
    } catch (const RequestError& e) {
      reply = fault(e.fault_code(), e.what());
    }
  }
  const std::string operation = request ? std::string(request->operation->name) : std::string();
  reply.operation = operation;
  if (request) {
    reply.notes = request->notes;
    call.notes = request->notes;
    call.cnpj = request->in0.text("nuCnpj");
    call.autorizacao = request->in0.text("nuAutorizacao");
    // A call that gives only an authorization is recorded with the cnpj the store keeps for it; if
    // the store has none, it stays empty.
    if (call.cnpj.empty() && !call.autorizacao.empty()) {
      if (auto kept = store_->authorization(call.autorizacao)) call.cnpj = kept->cnpj;
    }
  }

  ScenarioDecision decision;
  if (scenarios_) {
    // Asked even when the request could not be read, then with an empty operation and empty
    // fields.
    decision = scenarios_->decide(
        operation, request ? request_fields(request->in0, request->in1) : RequestFields{});
  }
  reply.scenario = decision.rule;
  reply.delay = decision.delay;
  reply.connection = decision.connection;

  const auto write = [&](const Dto& object) {
    reply.status = 200;
    reply.body = write_reply(operation, object, namespace_);
    reply.verdict = status_code_of(object);
    call.code = reply.verdict;
  };
  try {
    // A refusal is built from the request, so without one this branch is passed over and the fault
    // from the checks above stands.
    if (const auto* refusal = std::get_if<Refusal>(&decision.reply); refusal && request) {
      write(refusal_reply(*request, refusal->code, refusal->message));
    } else if (const auto* f = std::get_if<FaultReply>(&decision.reply)) {
      reply.status = f->http_status;
      reply.body = write_fault(f->faultcode, f->faultstring);
      reply.verdict = f->faultstring;
    } else if (const auto* http = std::get_if<HttpReplyAction>(&decision.reply)) {
      reply.status = http->status;
      reply.body = http->body;
      reply.content_type = http->content_type;
      reply.verdict = "HTTP " + std::to_string(http->status);
    } else if (request) {
      const Dto object = rules_.handle(*request);
      write(object);
      // An authorization number that first appears in the reply is recorded too, but one the
      // request gave is kept.
      if (call.autorizacao.empty()) call.autorizacao = object.text("nuAutorizacao");
    }
  } catch (const std::exception& e) {
    // The new reply also drops the notes and the scenario's delay and connection action; the
    // operation and the rule are put back for the log and the record. The code is cleared because
    // write() may have set it before the exception.
    reply = HttpReply{fault(kFaultServer, std::string("Internal error: ") + e.what())};
    reply.operation = operation;
    reply.scenario = decision.rule;
    call.code.reset();
  }
  return reply;
}

}  // namespace quenlar::sim
