/*
 * Describes the service contract as data, so that generic code can create, inspect and look up its
 * classes. Field tables pair members with names; a ClassInfo joins such a table to a base and a
 * factory, or for an array names the element class; an OperationInfo names the two argument
 * classes and the reply class of a call. An object leads to its description through class_info, a
 * type name through the registry. Descriptions are compared by address, so there has to be exactly
 * one of each.
 */
#include "service/wsfarmaciapopular.h"

#include <array>

#include "build_settings.h"

namespace quenlar {

namespace {

// Gives every ClassInfo factory the same signature, whatever T is. The object is made as a T and
// only then handed out as a TRemotable, so its class_info still answers for T.
template <class T>
std::shared_ptr<TRemotable> make() {
  return std::make_shared<T>();
}

// An entry binds its member at compile time, while the string is written by hand: renaming the
// member breaks the build here, but a misspelt string compiles. The array's length follows from
// its entries, so a new field needs no count. Requests and replies share this table, and a change
// reaches both.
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

// The reply of executarEstorno has its text in descMensagemErro, like the two authorisation
// replies; the receipt and search replies use mensagemRetorno.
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

// Holds the six names of kAutorizacaoFields plus nuCupomFiscal and statusConfirmacao. The two
// classes have no base link, so a change to a shared field has to be made in both tables.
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

// There is no arrMedicamentoDTO here, though the reply's table, kConfirmacaoAutorizacaoFields, has
// one; the text field is descMensagem, without the Erro of that reply.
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

// The middle level of a search reply: arrItemPesquisaDTO in RetornoPesquisaDTO holds these, and
// each has its own arrMedicamentoDTO.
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

}  // namespace

// The arguments are the type name that find compares, the base, the field table, the factory and,
// for arrays, the element class. The tables have static storage, so a description can refer to
// them for the whole run.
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
// The base link makes inherits_from accept this class where kUsuarioDTO is asked for. The table is
// still given in full, so a field added to this class alone needs a new table that repeats the
// four inherited entries.
const ClassInfo kUsuarioFarmaciaDTO{"UsuarioFarmaciaDTO", &kUsuarioDTO, kUsuarioFields,
                                    make<UsuarioFarmaciaDTO>, nullptr};
// Arrays have no fields and no factory, only an element class, so the factory pointer has to be
// tested before it is called.
const ClassInfo kArrayOfItemPesquisaDTO{"ArrayOfItemPesquisaDTO", nullptr, {}, nullptr,
                                        &kItemPesquisaDTO};
const ClassInfo kArrayOfMedicamentoDTO{"ArrayOfMedicamentoDTO", nullptr, {}, nullptr,
                                       &kMedicamentoDTO};

// Called through a TRemotable, these overrides give the description of the object's real class.
// They return the objects above and not copies, because inherits_from and namespace_of compare
// addresses.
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
// Needs its own override: with the one of UsuarioDTO, a UsuarioFarmaciaDTO would be described as
// its base.
const ClassInfo& UsuarioFarmaciaDTO::class_info() const { return kUsuarioFarmaciaDTO; }

// The order is name, class of in0, class of in1, class of the reply. The last has to agree with
// the class the client casts the reply to, since that cast is unchecked: here AutorizacaoDTO on
// both sides.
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

// A class counts as its own base. For kUsuarioFarmaciaDTO against kUsuarioDTO the first step
// misses and the second hits through base, giving true; the other way round the chain ends at null
// and gives false.
bool inherits_from(const ClassInfo& cls, const ClassInfo& base) {
  for (const ClassInfo* c = &cls; c != nullptr; c = c->base) {
    if (c == &base) return true;
  }
  return false;
}

// Both parts have to match exactly, letter case included, and the first match wins. EstornoDTO in
// the service namespace is found at the fifth entry; an unknown name or namespace gives null,
// which the caller has to test.
const ClassInfo* TypeRegistry::find(std::string_view ns, std::string_view xml_type) const {
  for (const Entry& e : entries_) {
    if (e.ns == ns && e.cls->xml_type == xml_type) return e.cls;
  }
  return nullptr;
}

// Returns a pointer so that an unregistered class, null, differs from an empty namespace. It
// points into the entry itself: the loop variable has to stay a reference, or the pointer would
// outlive its target.
const std::string_view* TypeRegistry::namespace_of(const ClassInfo& cls) const {
  for (const Entry& e : entries_) {
    if (e.cls == &cls) return &e.ns;
  }
  return nullptr;
}

namespace {

// All sixteen entries share this namespace, so find tells them apart by type name alone and no two
// may have the same one.
constexpr std::string_view kNamespace = settings::kServiceNamespace;

// The two array types, then the fourteen classes, in the order of registration.
const std::array<TypeRegistry::Entry, 16> kEntries{{
    {kNamespace, &kArrayOfItemPesquisaDTO},
    {kNamespace, &kArrayOfMedicamentoDTO},
    {kNamespace, &kMedicamentoDTO},
    {kNamespace, &kConfirmacaoEstornoDTO},
    {kNamespace, &kEstornoDTO},
    {kNamespace, &kRecebimentoDTO},
    {kNamespace, &kConfirmacaoAutorizacaoDTO},
    {kNamespace, &kConfirmacaoRecebimentoDTO},
    {kNamespace, &kAutorizacaoDTO},
    {kNamespace, &kConfirmacaoDTO},
    {kNamespace, &kSolicitacaoDTO},
    {kNamespace, &kItemPesquisaDTO},
    {kNamespace, &kRetornoPesquisaDTO},
    {kNamespace, &kPesquisaDTO},
    {kNamespace, &kUsuarioDTO},
    {kNamespace, &kUsuarioFarmaciaDTO},
}};

// Defined after kEntries, since objects in one source file are initialised in order of definition.
// A new type needs an entry and a higher count there: too low a count does not compile, and too
// high a one leaves entries with a null cls, which find does not test for.
const TypeRegistry kRegistry{kNamespace, "", kEntries};

}  // namespace

const TypeRegistry& type_registry() { return kRegistry; }

}  // namespace quenlar
