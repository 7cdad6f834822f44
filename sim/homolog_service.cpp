#include "sim/homolog_service.h"

#include <libxml/parser.h>

#include <cctype>

#include "common/ascii.h"
#include "sim/reply_writer.h"
#include "sim/request_reader.h"

namespace quenlar::sim {

namespace {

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
  return {500, write_fault(code, message), {}, message, {}};
}

}  // namespace

std::string status_code_of(const Dto& reply) {
  for (const char* field : {"inAutorizacaoSolicitacao", "codigoRetorno", "inSituacaoEstorno"}) {
    std::string code = reply.text(field);
    if (!code.empty()) return code;
  }
  return {};
}

HomologService::HomologService(Credentials credentials, std::string service_namespace,
                               Reading reading)
    : rules_(std::move(credentials)), namespace_(std::move(service_namespace)), reading_(reading) {
  // The parser's globals are set up once here, before server threads read requests.
  xmlInitParser();
}

HttpReply HomologService::answer(std::string_view content_type,
                                 std::optional<std::string_view> soap_action,
                                 std::string_view body) {
  if (!is_text_xml(content_type)) {
    return fault(kFaultClient,
                 "The Content-Type '" + std::string(content_type) + "' is not text/xml in UTF-8");
  }
  if (!soap_action) return fault(kFaultClient, "The request carries no SOAPAction header field");
  try {
    SoapRequest request = read_request(body, namespace_, reading_);
    const Dto reply = rules_.handle(request);
    const std::string operation(request.operation->name);
    return {200, write_reply(operation, reply, namespace_), operation, status_code_of(reply),
            std::move(request.notes)};
  } catch (const RequestError& e) {
    return fault(e.fault_code(), e.what());
  } catch (const std::exception& e) {
    return fault(kFaultServer, std::string("Internal error: ") + e.what());
  }
}

}  // namespace quenlar::sim
