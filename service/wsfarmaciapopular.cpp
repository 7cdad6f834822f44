#include "service/wsfarmaciapopular.h"

#include <array>
#include <mutex>

#include "build_settings.h"
#include "service/http_exchange.h"
#include "service/reply_reader.h"
#include "service/request_writer.h"
#include "service/soap_errors.h"

namespace quenlar {

namespace {

template <class T>
std::shared_ptr<TRemotable> make() {
  return std::make_shared<T>();
}

constexpr std::array kMedicamentoFields{
    field<&MedicamentoDTO::coCodigoBarra>("coCodigoBarra"),
    field<&MedicamentoDTO::dsUnidApresentacao>("dsUnidApresentacao"),
    field<&MedicamentoDTO::inAutorizacaoEstorno>("inAutorizacaoEstorno"),
    field<&MedicamentoDTO::inAutorizacaoMedicamento>("inAutorizacaoMedicamento"),
    field<&MedicamentoDTO::qtAutorizada>("qtAutorizada"),
    field<&MedicamentoDTO::qtDevolvida>("qtDevolvida"),
    field<&MedicamentoDTO::qtEstornada>("qtEstornada"),
    field<&MedicamentoDTO::qtPrescrita>("qtPrescrita"),
    field<&MedicamentoDTO::qtSolicitada>("qtSolicitada"),
    field<&MedicamentoDTO::statusTransacao>("statusTransacao"),
    field<&MedicamentoDTO::vlPrecoSubsidiadoMS>("vlPrecoSubsidiadoMS"),
    field<&MedicamentoDTO::vlPrecoSubsidiadoPaciente>("vlPrecoSubsidiadoPaciente"),
    field<&MedicamentoDTO::vlPrecoSubsidiadoPacientePosEstorno>(
        "vlPrecoSubsidiadoPacientePosEstorno"),
    field<&MedicamentoDTO::vlPrecoVenda>("vlPrecoVenda"),
    field<&MedicamentoDTO::vlrSubsidiadoMSPosEstorno>("vlrSubsidiadoMSPosEstorno"),
    field<&MedicamentoDTO::vlrTotalVendaPosEstorno>("vlrTotalVendaPosEstorno"),
};

constexpr std::array kConfirmacaoEstornoFields{
    field<&ConfirmacaoEstornoDTO::arrMedicamentoDTO>("arrMedicamentoDTO"),
    field<&ConfirmacaoEstornoDTO::descMensagemErro>("descMensagemErro"),
    field<&ConfirmacaoEstornoDTO::inSituacaoEstorno>("inSituacaoEstorno"),
    field<&ConfirmacaoEstornoDTO::nuEstorno>("nuEstorno"),
};

constexpr std::array kEstornoFields{
    field<&EstornoDTO::arrMedicamentoDTO>("arrMedicamentoDTO"),
    field<&EstornoDTO::nuAutorizacao>("nuAutorizacao"),
    field<&EstornoDTO::nuCnpj>("nuCnpj"),
};

constexpr std::array kRecebimentoFields{
    field<&RecebimentoDTO::arrMedicamentoDTO>("arrMedicamentoDTO"),
    field<&RecebimentoDTO::nuAutorizacao>("nuAutorizacao"),
    field<&RecebimentoDTO::nuCupomFiscal>("nuCupomFiscal"),
};

constexpr std::array kConfirmacaoAutorizacaoFields{
    field<&ConfirmacaoAutorizacaoDTO::arrMedicamentoDTO>("arrMedicamentoDTO"),
    field<&ConfirmacaoAutorizacaoDTO::coSolicitacaoFarmacia>("coSolicitacaoFarmacia"),
    field<&ConfirmacaoAutorizacaoDTO::descMensagemErro>("descMensagemErro"),
    field<&ConfirmacaoAutorizacaoDTO::inAutorizacaoSolicitacao>("inAutorizacaoSolicitacao"),
    field<&ConfirmacaoAutorizacaoDTO::noPessoa>("noPessoa"),
    field<&ConfirmacaoAutorizacaoDTO::nuAutorizacao>("nuAutorizacao"),
    field<&ConfirmacaoAutorizacaoDTO::nuCupomFiscal>("nuCupomFiscal"),
    field<&ConfirmacaoAutorizacaoDTO::statusConfirmacao>("statusConfirmacao"),
};

constexpr std::array kConfirmacaoRecebimentoFields{
    field<&ConfirmacaoRecebimentoDTO::arrMedicamentoDTO>("arrMedicamentoDTO"),
    field<&ConfirmacaoRecebimentoDTO::codigoRetorno>("codigoRetorno"),
    field<&ConfirmacaoRecebimentoDTO::cupomVinculado>("cupomVinculado"),
    field<&ConfirmacaoRecebimentoDTO::mensagemRetorno>("mensagemRetorno"),
    field<&ConfirmacaoRecebimentoDTO::nuAutorizacao>("nuAutorizacao"),
    field<&ConfirmacaoRecebimentoDTO::statusRecebimento>("statusRecebimento"),
};

constexpr std::array kAutorizacaoFields{
    field<&AutorizacaoDTO::arrMedicamentoDTO>("arrMedicamentoDTO"),
    field<&AutorizacaoDTO::coSolicitacaoFarmacia>("coSolicitacaoFarmacia"),
    field<&AutorizacaoDTO::descMensagemErro>("descMensagemErro"),
    field<&AutorizacaoDTO::inAutorizacaoSolicitacao>("inAutorizacaoSolicitacao"),
    field<&AutorizacaoDTO::noPessoa>("noPessoa"),
    field<&AutorizacaoDTO::nuAutorizacao>("nuAutorizacao"),
};

constexpr std::array kConfirmacaoFields{
    field<&ConfirmacaoDTO::coSolicitacaoFarmacia>("coSolicitacaoFarmacia"),
    field<&ConfirmacaoDTO::descMensagem>("descMensagem"),
    field<&ConfirmacaoDTO::nuAutorizacao>("nuAutorizacao"),
    field<&ConfirmacaoDTO::nuCupomFiscal>("nuCupomFiscal"),
};

constexpr std::array kSolicitacaoFields{
    field<&SolicitacaoDTO::arrMedicamentoDTO>("arrMedicamentoDTO"),
    field<&SolicitacaoDTO::coSolicitacaoFarmacia>("coSolicitacaoFarmacia"),
    field<&SolicitacaoDTO::dnaEstacao>("dnaEstacao"),
    field<&SolicitacaoDTO::dtEmissaoReceita>("dtEmissaoReceita"),
    field<&SolicitacaoDTO::nuCnpj>("nuCnpj"),
    field<&SolicitacaoDTO::nuCpf>("nuCpf"),
    field<&SolicitacaoDTO::nuCrm>("nuCrm"),
    field<&SolicitacaoDTO::sgUfCrm>("sgUfCrm"),
};

constexpr std::array kItemPesquisaFields{
    field<&ItemPesquisaDTO::arrMedicamentoDTO>("arrMedicamentoDTO"),
    field<&ItemPesquisaDTO::coSolicitacaoFarmacia>("coSolicitacaoFarmacia"),
    field<&ItemPesquisaDTO::dtAutorizacao>("dtAutorizacao"),
    field<&ItemPesquisaDTO::dtRecebimento>("dtRecebimento"),
    field<&ItemPesquisaDTO::dtSolicitacao>("dtSolicitacao"),
    field<&ItemPesquisaDTO::nuAutorizacao>("nuAutorizacao"),
    field<&ItemPesquisaDTO::nuCpf>("nuCpf"),
    field<&ItemPesquisaDTO::nuCrm>("nuCrm"),
    field<&ItemPesquisaDTO::nuCupomFiscal>("nuCupomFiscal"),
    field<&ItemPesquisaDTO::sgUfCrm>("sgUfCrm"),
};

constexpr std::array kRetornoPesquisaFields{
    field<&RetornoPesquisaDTO::arrItemPesquisaDTO>("arrItemPesquisaDTO"),
    field<&RetornoPesquisaDTO::codigoRetorno>("codigoRetorno"),
    field<&RetornoPesquisaDTO::dataFim>("dataFim"),
    field<&RetornoPesquisaDTO::dataInicio>("dataInicio"),
    field<&RetornoPesquisaDTO::mensagemRetorno>("mensagemRetorno"),
    field<&RetornoPesquisaDTO::nuCnpj>("nuCnpj"),
    field<&RetornoPesquisaDTO::nuCnpjMatriz>("nuCnpjMatriz"),
    field<&RetornoPesquisaDTO::numeroPagina>("numeroPagina"),
    field<&RetornoPesquisaDTO::quantidadePaginas>("quantidadePaginas"),
    field<&RetornoPesquisaDTO::statusTransacao>("statusTransacao"),
    field<&RetornoPesquisaDTO::totalTransacoes>("totalTransacoes"),
    field<&RetornoPesquisaDTO::totalTransacoesPagina>("totalTransacoesPagina"),
};

constexpr std::array kPesquisaFields{
    field<&PesquisaDTO::dataFim>("dataFim"),
    field<&PesquisaDTO::dataInicio>("dataInicio"),
    field<&PesquisaDTO::nuCnpj>("nuCnpj"),
    field<&PesquisaDTO::nuCnpjMatriz>("nuCnpjMatriz"),
    field<&PesquisaDTO::numeroPagina>("numeroPagina"),
    field<&PesquisaDTO::statusTransacao>("statusTransacao"),
};

// UsuarioFarmaciaDTO adds no field and uses this table too.
constexpr std::array kUsuarioFields{
    field<&UsuarioDTO::senhaFarmacia>("senhaFarmacia"),
    field<&UsuarioDTO::senhaVendedor>("senhaVendedor"),
    field<&UsuarioDTO::usuarioFarmacia>("usuarioFarmacia"),
    field<&UsuarioDTO::usuarioVendedor>("usuarioVendedor"),
};

std::mutex registry_mutex;
TypeRegistry registry;
bool registered = false;

std::mutex override_mutex;
EndpointOverride current_override;

}  // namespace

const ClassInfo kMedicamentoDTO{"MedicamentoDTO", nullptr, kMedicamentoFields,
                                make<MedicamentoDTO>, nullptr};
const ClassInfo kConfirmacaoEstornoDTO{"ConfirmacaoEstornoDTO", nullptr,
                                       kConfirmacaoEstornoFields, make<ConfirmacaoEstornoDTO>,
                                       nullptr};
const ClassInfo kEstornoDTO{"EstornoDTO", nullptr, kEstornoFields, make<EstornoDTO>, nullptr};
const ClassInfo kRecebimentoDTO{"RecebimentoDTO", nullptr, kRecebimentoFields,
                                make<RecebimentoDTO>, nullptr};
const ClassInfo kConfirmacaoAutorizacaoDTO{"ConfirmacaoAutorizacaoDTO", nullptr,
                                           kConfirmacaoAutorizacaoFields,
                                           make<ConfirmacaoAutorizacaoDTO>, nullptr};
const ClassInfo kConfirmacaoRecebimentoDTO{"ConfirmacaoRecebimentoDTO", nullptr,
                                           kConfirmacaoRecebimentoFields,
                                           make<ConfirmacaoRecebimentoDTO>, nullptr};
const ClassInfo kAutorizacaoDTO{"AutorizacaoDTO", nullptr, kAutorizacaoFields,
                                make<AutorizacaoDTO>, nullptr};
const ClassInfo kConfirmacaoDTO{"ConfirmacaoDTO", nullptr, kConfirmacaoFields,
                                make<ConfirmacaoDTO>, nullptr};
const ClassInfo kSolicitacaoDTO{"SolicitacaoDTO", nullptr, kSolicitacaoFields,
                                make<SolicitacaoDTO>, nullptr};
const ClassInfo kItemPesquisaDTO{"ItemPesquisaDTO", nullptr, kItemPesquisaFields,
                                 make<ItemPesquisaDTO>, nullptr};
const ClassInfo kRetornoPesquisaDTO{"RetornoPesquisaDTO", nullptr, kRetornoPesquisaFields,
                                    make<RetornoPesquisaDTO>, nullptr};
const ClassInfo kPesquisaDTO{"PesquisaDTO", nullptr, kPesquisaFields, make<PesquisaDTO>,
                             nullptr};
const ClassInfo kUsuarioDTO{"UsuarioDTO", nullptr, kUsuarioFields, make<UsuarioDTO>, nullptr};
const ClassInfo kUsuarioFarmaciaDTO{"UsuarioFarmaciaDTO", &kUsuarioDTO, kUsuarioFields,
                                    make<UsuarioFarmaciaDTO>, nullptr};
const ClassInfo kArrayOfItemPesquisaDTO{"ArrayOfItemPesquisaDTO", nullptr, {}, nullptr,
                                        &kItemPesquisaDTO};
const ClassInfo kArrayOfMedicamentoDTO{"ArrayOfMedicamentoDTO", nullptr, {}, nullptr,
                                       &kMedicamentoDTO};

const ClassInfo& MedicamentoDTO::class_info() const { return kMedicamentoDTO; }
const ClassInfo& ConfirmacaoEstornoDTO::class_info() const { return kConfirmacaoEstornoDTO; }
const ClassInfo& EstornoDTO::class_info() const { return kEstornoDTO; }
const ClassInfo& RecebimentoDTO::class_info() const { return kRecebimentoDTO; }
const ClassInfo& ConfirmacaoAutorizacaoDTO::class_info() const {
  return kConfirmacaoAutorizacaoDTO;
}
const ClassInfo& ConfirmacaoRecebimentoDTO::class_info() const {
  return kConfirmacaoRecebimentoDTO;
}
const ClassInfo& AutorizacaoDTO::class_info() const { return kAutorizacaoDTO; }
const ClassInfo& ConfirmacaoDTO::class_info() const { return kConfirmacaoDTO; }
const ClassInfo& SolicitacaoDTO::class_info() const { return kSolicitacaoDTO; }
const ClassInfo& ItemPesquisaDTO::class_info() const { return kItemPesquisaDTO; }
const ClassInfo& RetornoPesquisaDTO::class_info() const { return kRetornoPesquisaDTO; }
const ClassInfo& PesquisaDTO::class_info() const { return kPesquisaDTO; }
const ClassInfo& UsuarioDTO::class_info() const { return kUsuarioDTO; }
const ClassInfo& UsuarioFarmaciaDTO::class_info() const { return kUsuarioFarmaciaDTO; }

const OperationInfo kExecutarSolicitacao{"executarSolicitacao", &kSolicitacaoDTO,
                                         &kUsuarioFarmaciaDTO, &kAutorizacaoDTO};
const OperationInfo kConfirmarAutorizacao{"confirmarAutorizacao", &kConfirmacaoDTO,
                                          &kUsuarioFarmaciaDTO, &kConfirmacaoAutorizacaoDTO};
const OperationInfo kConfirmarRecebimento{"confirmarRecebimento", &kRecebimentoDTO,
                                          &kUsuarioFarmaciaDTO, &kConfirmacaoRecebimentoDTO};
const OperationInfo kPesquisarAutorizacoes{"pesquisarAutorizacoes", &kPesquisaDTO,
                                           &kUsuarioFarmaciaDTO, &kRetornoPesquisaDTO};
const OperationInfo kExecutarEstorno{"executarEstorno", &kEstornoDTO, &kUsuarioFarmaciaDTO,
                                     &kConfirmacaoEstornoDTO};

bool inherits_from(const ClassInfo& cls, const ClassInfo& base) {
  for (const ClassInfo* c = &cls; c != nullptr; c = c->base) {
    if (c == &base) return true;
  }
  return false;
}

const ClassInfo* TypeRegistry::find(std::string_view ns, std::string_view xml_type) const {
  for (const Entry& e : entries_) {
    if (e.ns == ns && e.cls->xml_type == xml_type) return e.cls;
  }
  return nullptr;
}

const std::string* TypeRegistry::namespace_of(const ClassInfo& cls) const {
  for (const Entry& e : entries_) {
    if (e.cls == &cls) return &e.ns;
  }
  return nullptr;
}

void register_wsfarmaciapopular() {
  std::lock_guard lock(registry_mutex);
  if (registered) return;
  const std::string ns = settings::kServiceNamespace;
  registry.interface_namespace_ = ns;
  registry.default_soap_action_ = "";
  registry.interface_registered_ = true;
  for (const ClassInfo* cls :
       {&kArrayOfItemPesquisaDTO, &kArrayOfMedicamentoDTO, &kMedicamentoDTO,
        &kConfirmacaoEstornoDTO, &kEstornoDTO, &kRecebimentoDTO, &kConfirmacaoAutorizacaoDTO,
        &kConfirmacaoRecebimentoDTO, &kAutorizacaoDTO, &kConfirmacaoDTO, &kSolicitacaoDTO,
        &kItemPesquisaDTO, &kRetornoPesquisaDTO, &kPesquisaDTO, &kUsuarioDTO,
        &kUsuarioFarmaciaDTO}) {
    registry.entries_.push_back({ns, cls});
  }
  registered = true;
}

const TypeRegistry& type_registry() { return registry; }

THTTPRIO::THTTPRIO() : THTTPRIO(std::make_unique<HttpExchange>()) {}

THTTPRIO::THTTPRIO(std::unique_ptr<SoapTransport> transport) : transport_(std::move(transport)) {}

THTTPRIO::~THTTPRIO() = default;

std::shared_ptr<TRemotable> THTTPRIO::invoke(const OperationInfo& op, const TRemotable* in0,
                                             const TRemotable* in1) {
  const std::string request = write_request(op, in0, in1);
  std::string action = type_registry().default_soap_action();
  for (std::size_t at = action.find("%operationName%"); at != std::string::npos;
       at = action.find("%operationName%", at + op.name.size())) {
    action.replace(at, 15, op.name);
  }
  const ExchangeReply reply = transport_->exchange(url_, action, request);
  return read_reply(reply.body, reply.boundary, op);
}

namespace {
template <class R>
std::shared_ptr<R> as_reply(std::shared_ptr<TRemotable> object) {
  return std::static_pointer_cast<R>(std::move(object));
}
}  // namespace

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

std::shared_ptr<RetornoPesquisaDTO> THTTPRIO::pesquisarAutorizacoes(
    const PesquisaDTO* in0, const UsuarioFarmaciaDTO* in1) {
  return as_reply<RetornoPesquisaDTO>(invoke(kPesquisarAutorizacoes, in0, in1));
}

std::shared_ptr<ConfirmacaoEstornoDTO> THTTPRIO::executarEstorno(const EstornoDTO* in0,
                                                                 const UsuarioFarmaciaDTO* in1) {
  return as_reply<ConfirmacaoEstornoDTO>(invoke(kExecutarEstorno, in0, in1));
}

void set_endpoint_override(EndpointOverride value) {
  std::lock_guard lock(override_mutex);
  current_override = std::move(value);
}

EndpointOverride endpoint_override() {
  std::lock_guard lock(override_mutex);
  return current_override;
}

std::string endpoint_address(bool Homologacao, std::uint8_t EnderecoNovo, bool UsarWSDL) {
  std::string address;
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

std::shared_ptr<ServicoSolicitacaoWS> GetServicoSolicitacaoWS(bool Homologacao,
                                                              std::uint8_t EnderecoNovo,
                                                              bool UsarWSDL, std::string Endereco,
                                                              std::shared_ptr<THTTPRIO> Cliente) {
  // A run pointed at another address (--endpoint) replaces the build's
  // homologation and production addresses alike; an explicit Endereco wins.
  const EndpointOverride over = endpoint_override();
  if (Endereco.empty()) {
    Endereco = over.url.empty() ? endpoint_address(Homologacao, EnderecoNovo, UsarWSDL)
                                : over.url;
  }
  std::shared_ptr<THTTPRIO> rio = Cliente;
  if (!rio) {
    auto exchange = std::make_unique<HttpExchange>();
    if (!over.ca_file.empty()) exchange->set_ca_file(over.ca_file);
    rio = std::make_shared<THTTPRIO>(std::move(exchange));
  }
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
