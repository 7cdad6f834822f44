// The SOAP client of the service contract: the remote object that writes a
// call, carries it over its transport and reads the reply, and the getter that
// hands one out. The road of one call: soap_client -> request_writer ->
// http_exchange -> reply_reader.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "service/client_settings.h"
#include "service/soap_transport.h"
#include "service/wsfarmaciapopular.h"

namespace quenlar {

// The remote object: writes the request, runs the exchange, reads the reply.
class THTTPRIO : public ServicoSolicitacaoWS {
 public:
  explicit THTTPRIO(const ClientSettings& settings = {});
  explicit THTTPRIO(std::unique_ptr<SoapTransport> transport);
  ~THTTPRIO() override;

  std::shared_ptr<AutorizacaoDTO> executarSolicitacao(const SolicitacaoDTO* in0,
                                                      const UsuarioFarmaciaDTO* in1) override;
  std::shared_ptr<ConfirmacaoAutorizacaoDTO> confirmarAutorizacao(
      const ConfirmacaoDTO* in0, const UsuarioFarmaciaDTO* in1) override;
  std::shared_ptr<ConfirmacaoRecebimentoDTO> confirmarRecebimento(
      const RecebimentoDTO* in0, const UsuarioFarmaciaDTO* in1) override;
  std::shared_ptr<RetornoPesquisaDTO> pesquisarAutorizacoes(const PesquisaDTO* in0,
                                                            const UsuarioFarmaciaDTO* in1) override;
  std::shared_ptr<ConfirmacaoEstornoDTO> executarEstorno(const EstornoDTO* in0,
                                                         const UsuarioFarmaciaDTO* in1) override;

  // The endpoint address (plain URL mode), or the one read from the service
  // description once a call has fetched it.
  void set_url(const std::string& url) {
    url_ = url;
    described_ = false;
  }
  const std::string& url() const { return url_; }
  // The WSDL mode: the first call fetches the description at the location and
  // takes the SOAP address of the named port of the named service.
  void set_wsdl_location(const std::string& location) { wsdl_location_ = location; }
  void set_service(const std::string& name) { service_ = name; }
  void set_port(const std::string& name) { port_ = name; }
  const std::string& wsdl_location() const { return wsdl_location_; }
  const std::string& service() const { return service_; }
  const std::string& port() const { return port_; }

  SoapTransport& transport() { return *transport_; }
  std::optional<long> reply_status() const override { return reply_status_; }

  // Runs one operation: write, exchange, read. Returns the reply object or none.
  std::shared_ptr<TRemotable> invoke(const OperationInfo& op, const TRemotable* in0,
                                     const TRemotable* in1);

 // The address a call posts to; in the WSDL mode, fetched and read on first
  // use, and refused when the description came over HTTPS and the address is
  // plain HTTP.
  const std::string& endpoint();
  // One step on the transport, keeping the HTTP status of its final reply.
  template <class Step>
  ExchangeReply carry(Step step);

 private:

  std::unique_ptr<SoapTransport> transport_;
  std::string url_;
  // url_ came from the service description: outside text where a message quotes it.
  bool described_ = false;
  std::string wsdl_location_;
  std::string service_;
  std::string port_;
  std::optional<long> reply_status_;
};

// The address the getter chooses when Endereco is empty.
std::string endpoint_address(bool Homologacao, std::uint8_t EnderecoNovo, bool UsarWSDL);

// The address the service description settings.wsdl sends the calls to,
// fetched as a phase fetches it (without a trace) and judged by
// check_soap_address. Raises what the fetch and the reading raise.
std::string described_endpoint(ClientSettings settings);

// Hands out the remote interface, ready for calls. Cliente, when given, is
// configured and reused; otherwise a new THTTPRIO is made for this reference,
// its exchange set up from settings. A non-empty settings.endpoint replaces
// the address of the table; an explicit Endereco wins over both.
std::shared_ptr<ServicoSolicitacaoWS> GetServicoSolicitacaoWS(
    bool Homologacao = false, std::uint8_t EnderecoNovo = 1, bool UsarWSDL = false,
    std::string Endereco = "", std::shared_ptr<THTTPRIO> Cliente = nullptr,
    const ClientSettings& settings = {});

}  // namespace quenlar
