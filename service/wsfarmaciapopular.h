// The service contract of the Farmácia Popular authorisation service: its data
// classes with one field table each, the operations, the type registry and the
// service interface. The client that carries a call is service/soap_client.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "service/xs_datetime.h"

namespace quenlar {

class MedicamentoDTO;
class ItemPesquisaDTO;
struct ClassInfo;

// Arrays hold shared references: an object that a reply names from two places
// is one object, freed once when its last holder goes.
using ArrayOfMedicamentoDTO = std::vector<std::shared_ptr<MedicamentoDTO>>;
using ArrayOfItemPesquisaDTO = std::vector<std::shared_ptr<ItemPesquisaDTO>>;
using DateTimeRef = std::shared_ptr<TXSDateTime>;

// Base of every data class.
class TRemotable {
 public:
  virtual ~TRemotable() = default;
  virtual const ClassInfo& class_info() const = 0;
};

enum class FieldKind { Text, Double, Integer, DateTime, MedicamentoArray, ItemPesquisaArray };

using FieldRef = std::variant<std::string*, double*, std::int32_t*, DateTimeRef*,
                              ArrayOfMedicamentoDTO*, ArrayOfItemPesquisaDTO*>;
using ConstFieldRef =
    std::variant<const std::string*, const double*, const std::int32_t*, const DateTimeRef*,
                 const ArrayOfMedicamentoDTO*, const ArrayOfItemPesquisaDTO*>;

// One row of a field table: the field's XML name, its kind and where it lives.
struct FieldInfo {
  std::string_view name;
  FieldKind kind;
  FieldRef (*ref)(TRemotable&);
  ConstFieldRef (*cref)(const TRemotable&);
};

// One data class as the SOAP layer knows it.
struct ClassInfo {
  std::string_view xml_type;           // the XML type name, which is the class name
  const ClassInfo* base;               // the registered base class, or none
  std::span<const FieldInfo> fields;   // every field, inherited ones first, in declaration order
  std::shared_ptr<TRemotable> (*create)();
  const ClassInfo* array_item;         // unused for classes; set for the two array types
};

namespace detail {
template <class T>
constexpr FieldKind kind_of();
template <>
constexpr FieldKind kind_of<std::string>() { return FieldKind::Text; }
template <>
constexpr FieldKind kind_of<double>() { return FieldKind::Double; }
template <>
constexpr FieldKind kind_of<std::int32_t>() { return FieldKind::Integer; }
template <>
constexpr FieldKind kind_of<DateTimeRef>() { return FieldKind::DateTime; }
template <>
constexpr FieldKind kind_of<ArrayOfMedicamentoDTO>() { return FieldKind::MedicamentoArray; }
template <>
constexpr FieldKind kind_of<ArrayOfItemPesquisaDTO>() { return FieldKind::ItemPesquisaArray; }

template <class M>
struct member_traits;
template <class C, class T>
struct member_traits<T C::*> {
  using owner = C;
  using type = T;
};
}  // namespace detail

// A table row for the member M: field<&MedicamentoDTO::coCodigoBarra>("coCodigoBarra").
template <auto M>
constexpr FieldInfo field(std::string_view name) {
  using Owner = typename detail::member_traits<decltype(M)>::owner;
  using Type = typename detail::member_traits<decltype(M)>::type;
  return FieldInfo{
      name, detail::kind_of<Type>(),
      [](TRemotable& o) -> FieldRef { return &(static_cast<Owner&>(o).*M); },
      [](const TRemotable& o) -> ConstFieldRef { return &(static_cast<const Owner&>(o).*M); }};
}

class MedicamentoDTO : public TRemotable {
 public:
  const ClassInfo& class_info() const override;

  std::string coCodigoBarra;
  std::string dsUnidApresentacao;
  std::string inAutorizacaoEstorno;
  std::string inAutorizacaoMedicamento;
  double qtAutorizada = 0;
  double qtDevolvida = 0;
  double qtEstornada = 0;
  double qtPrescrita = 0;
  double qtSolicitada = 0;
  std::string statusTransacao;
  double vlPrecoSubsidiadoMS = 0;
  double vlPrecoSubsidiadoPaciente = 0;
  double vlPrecoSubsidiadoPacientePosEstorno = 0;
  double vlPrecoVenda = 0;
  double vlrSubsidiadoMSPosEstorno = 0;
  double vlrTotalVendaPosEstorno = 0;
};

class ConfirmacaoEstornoDTO : public TRemotable {
 public:
  const ClassInfo& class_info() const override;

  ArrayOfMedicamentoDTO arrMedicamentoDTO;
  std::string descMensagemErro;
  std::string inSituacaoEstorno;
  std::string nuEstorno;
};

class EstornoDTO : public TRemotable {
 public:
  const ClassInfo& class_info() const override;

  ArrayOfMedicamentoDTO arrMedicamentoDTO;
  std::string nuAutorizacao;
  std::string nuCnpj;
};

class RecebimentoDTO : public TRemotable {
 public:
  const ClassInfo& class_info() const override;

  ArrayOfMedicamentoDTO arrMedicamentoDTO;
  std::string nuAutorizacao;
  std::string nuCupomFiscal;
};

class ConfirmacaoAutorizacaoDTO : public TRemotable {
 public:
  const ClassInfo& class_info() const override;

  ArrayOfMedicamentoDTO arrMedicamentoDTO;
  std::string coSolicitacaoFarmacia;
  std::string descMensagemErro;
  std::string inAutorizacaoSolicitacao;
  std::string noPessoa;
  std::string nuAutorizacao;
  std::string nuCupomFiscal;
  std::string statusConfirmacao;
};

class ConfirmacaoRecebimentoDTO : public TRemotable {
 public:
  const ClassInfo& class_info() const override;

  ArrayOfMedicamentoDTO arrMedicamentoDTO;
  std::string codigoRetorno;
  std::string cupomVinculado;
  std::string mensagemRetorno;
  std::string nuAutorizacao;
  std::string statusRecebimento;
};

class AutorizacaoDTO : public TRemotable {
 public:
  const ClassInfo& class_info() const override;

  ArrayOfMedicamentoDTO arrMedicamentoDTO;
  std::string coSolicitacaoFarmacia;
  std::string descMensagemErro;
  std::string inAutorizacaoSolicitacao;
  std::string noPessoa;
  std::string nuAutorizacao;
};

class ConfirmacaoDTO : public TRemotable {
 public:
  const ClassInfo& class_info() const override;

  std::string coSolicitacaoFarmacia;
  std::string descMensagem;
  std::string nuAutorizacao;
  std::string nuCupomFiscal;
};

class SolicitacaoDTO : public TRemotable {
 public:
  const ClassInfo& class_info() const override;

  ArrayOfMedicamentoDTO arrMedicamentoDTO;
  std::string coSolicitacaoFarmacia;
  std::string dnaEstacao;
  DateTimeRef dtEmissaoReceita;
  std::string nuCnpj;
  std::string nuCpf;
  std::string nuCrm;
  std::string sgUfCrm;
};

class ItemPesquisaDTO : public TRemotable {
 public:
  const ClassInfo& class_info() const override;

  ArrayOfMedicamentoDTO arrMedicamentoDTO;
  std::string coSolicitacaoFarmacia;
  DateTimeRef dtAutorizacao;
  DateTimeRef dtRecebimento;
  DateTimeRef dtSolicitacao;
  std::string nuAutorizacao;
  std::string nuCpf;
  std::string nuCrm;
  std::string nuCupomFiscal;
  std::string sgUfCrm;
};

class RetornoPesquisaDTO : public TRemotable {
 public:
  const ClassInfo& class_info() const override;

  ArrayOfItemPesquisaDTO arrItemPesquisaDTO;
  std::string codigoRetorno;
  DateTimeRef dataFim;
  DateTimeRef dataInicio;
  std::string mensagemRetorno;
  std::string nuCnpj;
  std::string nuCnpjMatriz;
  std::int32_t numeroPagina = 0;
  std::int32_t quantidadePaginas = 0;
  std::string statusTransacao;
  std::int32_t totalTransacoes = 0;
  std::int32_t totalTransacoesPagina = 0;
};

class PesquisaDTO : public TRemotable {
 public:
  const ClassInfo& class_info() const override;

  DateTimeRef dataFim;
  DateTimeRef dataInicio;
  std::string nuCnpj;
  std::string nuCnpjMatriz;
  std::int32_t numeroPagina = 0;
  std::string statusTransacao;
};

class UsuarioDTO : public TRemotable {
 public:
  const ClassInfo& class_info() const override;

  std::string senhaFarmacia;
  std::string senhaVendedor;
  std::string usuarioFarmacia;
  std::string usuarioVendedor;
};

class UsuarioFarmaciaDTO : public UsuarioDTO {
 public:
  const ClassInfo& class_info() const override;
};

// The class descriptions, one per data class.
extern const ClassInfo kMedicamentoDTO;
extern const ClassInfo kConfirmacaoEstornoDTO;
extern const ClassInfo kEstornoDTO;
extern const ClassInfo kRecebimentoDTO;
extern const ClassInfo kConfirmacaoAutorizacaoDTO;
extern const ClassInfo kConfirmacaoRecebimentoDTO;
extern const ClassInfo kAutorizacaoDTO;
extern const ClassInfo kConfirmacaoDTO;
extern const ClassInfo kSolicitacaoDTO;
extern const ClassInfo kItemPesquisaDTO;
extern const ClassInfo kRetornoPesquisaDTO;
extern const ClassInfo kPesquisaDTO;
extern const ClassInfo kUsuarioDTO;
extern const ClassInfo kUsuarioFarmaciaDTO;
// The two array types; their array_item names the element class.
extern const ClassInfo kArrayOfItemPesquisaDTO;
extern const ClassInfo kArrayOfMedicamentoDTO;

// True when cls is base or derives from it.
bool inherits_from(const ClassInfo& cls, const ClassInfo& base);

// One operation of ServicoSolicitacaoWS.
struct OperationInfo {
  std::string_view name;
  const ClassInfo* in0;
  const ClassInfo* in1;
  const ClassInfo* result;
};

extern const OperationInfo kExecutarSolicitacao;
extern const OperationInfo kConfirmarAutorizacao;
extern const OperationInfo kConfirmarRecebimento;
extern const OperationInfo kPesquisarAutorizacoes;
extern const OperationInfo kExecutarEstorno;

// The registrations the SOAP layer reads: the interface with its namespace and
// default SOAP action, the array types and the data classes, in the order they
// are registered. The contract's one registry is constant data.
class TypeRegistry {
 public:
  struct Entry {
    std::string_view ns;
    const ClassInfo* cls;
  };

  constexpr TypeRegistry(std::string_view ns, std::string_view default_soap_action,
                         std::span<const Entry> entries)
      : interface_namespace_(ns), default_soap_action_(default_soap_action), entries_(entries) {}

  // The class registered under a namespace and XML type name, or none.
  const ClassInfo* find(std::string_view ns, std::string_view xml_type) const;
  // The namespace a class is registered under, or none when it is not registered.
  const std::string_view* namespace_of(const ClassInfo& cls) const;

  std::span<const Entry> entries() const { return entries_; }
  std::string_view interface_namespace() const { return interface_namespace_; }
  std::string_view default_soap_action() const { return default_soap_action_; }

 private:
  std::string_view interface_namespace_;
  std::string_view default_soap_action_;
  std::span<const Entry> entries_;
};

// The contract's registrations, fixed when the program is built.
const TypeRegistry& type_registry();

// The service interface.
class ServicoSolicitacaoWS {
 public:
  virtual ~ServicoSolicitacaoWS() = default;
  // The HTTP status of the final reply of the last call, raised or not; none
  // when no reply came, or for an object that speaks no HTTP.
  virtual std::optional<long> reply_status() const { return std::nullopt; }
  virtual std::shared_ptr<AutorizacaoDTO> executarSolicitacao(const SolicitacaoDTO* in0,
                                                              const UsuarioFarmaciaDTO* in1) = 0;
  virtual std::shared_ptr<ConfirmacaoAutorizacaoDTO> confirmarAutorizacao(
      const ConfirmacaoDTO* in0, const UsuarioFarmaciaDTO* in1) = 0;
  virtual std::shared_ptr<ConfirmacaoRecebimentoDTO> confirmarRecebimento(
      const RecebimentoDTO* in0, const UsuarioFarmaciaDTO* in1) = 0;
  virtual std::shared_ptr<RetornoPesquisaDTO> pesquisarAutorizacoes(
      const PesquisaDTO* in0, const UsuarioFarmaciaDTO* in1) = 0;
  virtual std::shared_ptr<ConfirmacaoEstornoDTO> executarEstorno(
      const EstornoDTO* in0, const UsuarioFarmaciaDTO* in1) = 0;
};

}  // namespace quenlar
