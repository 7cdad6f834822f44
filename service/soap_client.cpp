/*
 * Turns a typed operation call into a SOAP request, sends it and gives back the reply as the
 * operation's own class. The five operations all pass through invoke, which writes the document,
 * settles the address through endpoint and posts through carry. The address is either set
 * beforehand or read from a service description on the first call and then kept. The setters only
 * store what endpoint reads later, so they have to run before that call.
 */
#include "service/soap_client.h"

#include "build_settings.h"
#include "common/secret_mask.h"
#include "service/http_exchange.h"
#include "service/reply_reader.h"
#include "service/request_writer.h"
#include "service/service_description.h"
#include "service/soap_errors.h"

namespace quenlar {

namespace {

// The cast is unchecked: R has to be the reply class that the OperationInfo names. No reply stays
// a null pointer.
template <class R>
std::shared_ptr<R> as_reply(std::shared_ptr<TRemotable> object) {
  return std::static_pointer_cast<R>(std::move(object));
}

// The call's SOAP action: the registered default with every "%operationName%"
// replaced by the operation's name.
std::string soap_action_of(const OperationInfo& op) {
  static constexpr std::string_view kPlaceholder = "%operationName%";
  std::string action(type_registry().default_soap_action());
  // The search resumes behind the inserted name, so the name itself is not searched for
  // placeholders and the loop ends.
  for (std::size_t at = action.find(kPlaceholder); at != std::string::npos;
       at = action.find(kPlaceholder, at + op.name.size())) {
    action.replace(at, kPlaceholder.size(), op.name);
  }
  return action;
}

}  // namespace

THTTPRIO::THTTPRIO(const ClientSettings& settings)
    : THTTPRIO(std::make_unique<HttpExchange>(settings)) {}

// transport must not be null: fetch and exchange are called on it without a test.
THTTPRIO::THTTPRIO(std::unique_ptr<SoapTransport> transport) : transport_(std::move(transport)) {}

THTTPRIO::~THTTPRIO() = default;

template <class Step>
ExchangeReply THTTPRIO::carry(Step step) {
  // Cleared first, so a step that fails without an HTTP status leaves none instead of the previous
  // call's. In the WSDL mode the first call runs two steps, and the post's outcome replaces the
  // fetch's: 200 and then 500 leaves 500.
  reply_status_.reset();
  try {
    ExchangeReply reply = step();
    if (reply.status != 0) reply_status_ = reply.status;
    return reply;
  } catch (const ESOAPHTTPException& error) {
    if (error.status_code() != 0) reply_status_ = error.status_code();
    throw;
  }
}

const std::string& THTTPRIO::endpoint() {
  if (url_.empty() && !wsdl_location_.empty()) {
    const ExchangeReply description = carry([this] { return transport_->fetch(wsdl_location_); });
    std::string url = soap_address_of(description.body, service_, port_, wsdl_location_);
    // Checked before url_ is stored: a refused address is not kept, and the next call fetches the
    // description again.
    check_soap_address(wsdl_location_, url);
    url_ = std::move(url);
    described_ = true;
  }
  return url_;
}

std::shared_ptr<TRemotable> THTTPRIO::invoke(const OperationInfo& op, const TRemotable* in0,
                                             const TRemotable* in1) {
  // Written before the address is settled, so a document that cannot be written raises before any
  // network traffic.
  const std::string request = write_request(op, in0, in1);
  const std::string action = soap_action_of(op);
  const std::string& url = endpoint();
  try {
    const ExchangeReply reply = carry([&] { return transport_->exchange(url, action, request); });
    return read_reply(reply.body, reply.boundary, op);
  } catch (const ESOAPHTTPException& error) {
    // With an address set by the caller the error goes on unchanged. One from the description is
    // marked both in full and as without_credentials gives it, and the status code is carried
    // over.
    if (!described_) throw;
    // The exchange quotes the address as its own words; it came from the description.
    throw ESOAPHTTPException(
        error.text().marking_outside(url).marking_outside(without_credentials(url)),
        error.status_code());
  }
}

std::shared_ptr<AutorizacaoDTO> THTTPRIO::executarSolicitacao(const SolicitacaoDTO* in0,
                                                              const UsuarioFarmaciaDTO* in1) {
  return as_reply<AutorizacaoDTO>(invoke(kExecutarSolicitacao, in0, in1));
}

std::shared_ptr<ConfirmacaoAutorizacaoDTO> THTTPRIO::confirmarAutorizacao(
    const ConfirmacaoDTO* in0, const UsuarioFarmaciaDTO* in1) {
  return as_reply<ConfirmacaoAutorizacaoDTO>(invoke(kConfirmarAutorizacao, in0, in1));
}

std::shared_ptr<ConfirmacaoRecebimentoDTO> THTTPRIO::confirmarRecebimento(
    const RecebimentoDTO* in0, const UsuarioFarmaciaDTO* in1) {
  return as_reply<ConfirmacaoRecebimentoDTO>(invoke(kConfirmarRecebimento, in0, in1));
}

std::shared_ptr<RetornoPesquisaDTO> THTTPRIO::pesquisarAutorizacoes(const PesquisaDTO* in0,
                                                                    const UsuarioFarmaciaDTO* in1) {
  return as_reply<RetornoPesquisaDTO>(invoke(kPesquisarAutorizacoes, in0, in1));
}

std::shared_ptr<ConfirmacaoEstornoDTO> THTTPRIO::executarEstorno(const EstornoDTO* in0,
                                                                 const UsuarioFarmaciaDTO* in1) {
  return as_reply<ConfirmacaoEstornoDTO>(invoke(kExecutarEstorno, in0, in1));
}

std::string endpoint_address(bool Homologacao, std::uint8_t EnderecoNovo, bool UsarWSDL) {
  std::string address;
  // Any value but 1 selects the legacy addresses, where the path differs by environment as well as
  // the host: false, 0, true gives the production IP, port 9443 and
  // /farmaciapopular/services/ServicoSolicitacaoWS?wsdl.
  if (EnderecoNovo == 1) {
    address = std::string("https://") +
              (Homologacao ? settings::kHomologacaoHost : settings::kProducaoHost) +
              "/farmaciapopular-autorizador/services/ServicoSolicitacaoWS";
  } else {
    address = std::string("https://") +
              (Homologacao ? settings::kHomologacaoLegacyIp : settings::kProducaoLegacyIp) +
              ":9443" +
              (Homologacao ? "/farmaciahomologa/services/ServicoSolicitacaoWS"
                           : "/farmaciapopular/services/ServicoSolicitacaoWS");
  }
  if (UsarWSDL) address += "?wsdl";
  return address;
}

std::string described_endpoint(ClientSettings settings) {
  // settings is a copy, so the caller's trace stays; it is cleared before the client sets up its
  // exchange.
  settings.trace = nullptr;
  const auto client = std::make_shared<THTTPRIO>(settings);
  GetServicoSolicitacaoWS(true, 1, true, settings.wsdl, client, settings);
  return client->endpoint();
}

std::shared_ptr<ServicoSolicitacaoWS> GetServicoSolicitacaoWS(bool Homologacao,
                                                              std::uint8_t EnderecoNovo,
                                                              bool UsarWSDL, std::string Endereco,
                                                              std::shared_ptr<THTTPRIO> Cliente,
                                                              const ClientSettings& settings) {
  // A run pointed at another address (--endpoint) replaces the build's
  // homologation and production addresses alike; an explicit Endereco wins.
  if (Endereco.empty()) {
    // settings.endpoint is used as it stands: no ?wsdl is added to it, even in the WSDL mode.
    Endereco = settings.endpoint.empty() ? endpoint_address(Homologacao, EnderecoNovo, UsarWSDL)
                                         : settings.endpoint;
  }
  std::shared_ptr<THTTPRIO> rio = Cliente;
  // A given Cliente keeps its transport; settings then affects only the address.
  if (!rio) rio = std::make_shared<THTTPRIO>(settings);
  std::shared_ptr<ServicoSolicitacaoWS> result = rio;
  if (UsarWSDL) {
    rio->set_wsdl_location(Endereco);
    rio->set_service("ServicoSolicitacaoWSService");
    rio->set_port("ServicoSolicitacaoWS");
  } else {
    rio->set_url(Endereco);
  }
  return result;
}

}  // namespace quenlar
