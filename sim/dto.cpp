#include "sim/dto.h"

#include <array>

namespace quenlar::sim {

namespace {

using K = FieldKind;

constexpr std::array<FieldSpec, 16> kMedicamento{{
    {"coCodigoBarra", K::Text},
    {"dsUnidApresentacao", K::Text},
    {"inAutorizacaoEstorno", K::Text},
    {"inAutorizacaoMedicamento", K::Text},
    {"qtAutorizada", K::Double},
    {"qtDevolvida", K::Double},
    {"qtEstornada", K::Double},
    {"qtPrescrita", K::Double},
    {"qtSolicitada", K::Double},
    {"statusTransacao", K::Text},
    {"vlPrecoSubsidiadoMS", K::Double},
    {"vlPrecoSubsidiadoPaciente", K::Double},
    {"vlPrecoSubsidiadoPacientePosEstorno", K::Double},
    {"vlPrecoVenda", K::Double},
    {"vlrSubsidiadoMSPosEstorno", K::Double},
    {"vlrTotalVendaPosEstorno", K::Double},
}};

constexpr std::array<FieldSpec, 8> kSolicitacao{{
    {"arrMedicamentoDTO", K::MedicamentoArray},
    {"coSolicitacaoFarmacia", K::Text},
    {"dnaEstacao", K::Text},
    {"dtEmissaoReceita", K::DateTime},
    {"nuCnpj", K::Text},
    {"nuCpf", K::Text},
    {"nuCrm", K::Text},
    {"sgUfCrm", K::Text},
}};

constexpr std::array<FieldSpec, 6> kAutorizacao{{
    {"arrMedicamentoDTO", K::MedicamentoArray},
    {"coSolicitacaoFarmacia", K::Text},
    {"descMensagemErro", K::Text},
    {"inAutorizacaoSolicitacao", K::Text},
    {"noPessoa", K::Text},
    {"nuAutorizacao", K::Text},
}};

constexpr std::array<FieldSpec, 4> kConfirmacao{{
    {"coSolicitacaoFarmacia", K::Text},
    {"descMensagem", K::Text},
    {"nuAutorizacao", K::Text},
    {"nuCupomFiscal", K::Text},
}};

constexpr std::array<FieldSpec, 8> kConfirmacaoAutorizacao{{
    {"arrMedicamentoDTO", K::MedicamentoArray},
    {"coSolicitacaoFarmacia", K::Text},
    {"descMensagemErro", K::Text},
    {"inAutorizacaoSolicitacao", K::Text},
    {"noPessoa", K::Text},
    {"nuAutorizacao", K::Text},
    {"nuCupomFiscal", K::Text},
    {"statusConfirmacao", K::Text},
}};

constexpr std::array<FieldSpec, 3> kRecebimento{{
    {"arrMedicamentoDTO", K::MedicamentoArray},
    {"nuAutorizacao", K::Text},
    {"nuCupomFiscal", K::Text},
}};

constexpr std::array<FieldSpec, 6> kConfirmacaoRecebimento{{
    {"arrMedicamentoDTO", K::MedicamentoArray},
    {"codigoRetorno", K::Text},
    {"cupomVinculado", K::Text},
    {"mensagemRetorno", K::Text},
    {"nuAutorizacao", K::Text},
    {"statusRecebimento", K::Text},
}};

constexpr std::array<FieldSpec, 3> kEstorno{{
    {"arrMedicamentoDTO", K::MedicamentoArray},
    {"nuAutorizacao", K::Text},
    {"nuCnpj", K::Text},
}};

constexpr std::array<FieldSpec, 4> kConfirmacaoEstorno{{
    {"arrMedicamentoDTO", K::MedicamentoArray},
    {"descMensagemErro", K::Text},
    {"inSituacaoEstorno", K::Text},
    {"nuEstorno", K::Text},
}};

constexpr std::array<FieldSpec, 6> kPesquisa{{
    {"dataFim", K::DateTime},
    {"dataInicio", K::DateTime},
    {"nuCnpj", K::Text},
    {"nuCnpjMatriz", K::Text},
    {"numeroPagina", K::Int},
    {"statusTransacao", K::Text},
}};

constexpr std::array<FieldSpec, 12> kRetornoPesquisa{{
    {"arrItemPesquisaDTO", K::ItemPesquisaArray},
    {"codigoRetorno", K::Text},
    {"dataFim", K::DateTime},
    {"dataInicio", K::DateTime},
    {"mensagemRetorno", K::Text},
    {"nuCnpj", K::Text},
    {"nuCnpjMatriz", K::Text},
    {"numeroPagina", K::Int},
    {"quantidadePaginas", K::Int},
    {"statusTransacao", K::Text},
    {"totalTransacoes", K::Int},
    {"totalTransacoesPagina", K::Int},
}};

constexpr std::array<FieldSpec, 10> kItemPesquisa{{
    {"arrMedicamentoDTO", K::MedicamentoArray},
    {"coSolicitacaoFarmacia", K::Text},
    {"dtAutorizacao", K::DateTime},
    {"dtRecebimento", K::DateTime},
    {"dtSolicitacao", K::DateTime},
    {"nuAutorizacao", K::Text},
    {"nuCpf", K::Text},
    {"nuCrm", K::Text},
    {"nuCupomFiscal", K::Text},
    {"sgUfCrm", K::Text},
}};

constexpr std::array<FieldSpec, 4> kUsuario{{
    {"senhaFarmacia", K::Text},
    {"senhaVendedor", K::Text},
    {"usuarioFarmacia", K::Text},
    {"usuarioVendedor", K::Text},
}};

struct ClassRow {
  std::string_view name;
  std::span<const FieldSpec> fields;
};

constexpr std::array<ClassRow, 14> kClasses{{
    {"MedicamentoDTO", kMedicamento},
    {"SolicitacaoDTO", kSolicitacao},
    {"AutorizacaoDTO", kAutorizacao},
    {"ConfirmacaoDTO", kConfirmacao},
    {"ConfirmacaoAutorizacaoDTO", kConfirmacaoAutorizacao},
    {"RecebimentoDTO", kRecebimento},
    {"ConfirmacaoRecebimentoDTO", kConfirmacaoRecebimento},
    {"EstornoDTO", kEstorno},
    {"ConfirmacaoEstornoDTO", kConfirmacaoEstorno},
    {"PesquisaDTO", kPesquisa},
    {"RetornoPesquisaDTO", kRetornoPesquisa},
    {"ItemPesquisaDTO", kItemPesquisa},
    {"UsuarioDTO", kUsuario},
    {"UsuarioFarmaciaDTO", kUsuario},
}};

constexpr std::array<OperationSpec, 5> kOperations{{
    {"executarSolicitacao", "SolicitacaoDTO", "AutorizacaoDTO"},
    {"confirmarAutorizacao", "ConfirmacaoDTO", "ConfirmacaoAutorizacaoDTO"},
    {"confirmarRecebimento", "RecebimentoDTO", "ConfirmacaoRecebimentoDTO"},
    {"pesquisarAutorizacoes", "PesquisaDTO", "RetornoPesquisaDTO"},
    {"executarEstorno", "EstornoDTO", "ConfirmacaoEstornoDTO"},
}};

template <class Map, class Value>
const Value& find_or(const Map& map, std::string_view key, const Value& fallback) {
  auto it = map.find(key);
  return it == map.end() ? fallback : it->second;
}

}  // namespace

std::span<const FieldSpec> fields_of(std::string_view class_name) {
  for (const ClassRow& row : kClasses) {
    if (row.name == class_name) return row.fields;
  }
  return {};
}

std::string_view item_class(FieldKind kind) {
  switch (kind) {
    case FieldKind::MedicamentoArray:
      return "MedicamentoDTO";
    case FieldKind::ItemPesquisaArray:
      return "ItemPesquisaDTO";
    default:
      return {};
  }
}

const OperationSpec* find_operation(std::string_view name) {
  for (const OperationSpec& op : kOperations) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

std::span<const OperationSpec> operations() { return kOperations; }

std::string Dto::text(std::string_view field) const {
  static const std::string kEmpty;
  return find_or(texts_, field, kEmpty);
}

double Dto::number(std::string_view field) const { return find_or(numbers_, field, 0.0); }

std::int32_t Dto::integer(std::string_view field) const {
  return find_or(integers_, field, std::int32_t{0});
}

std::optional<std::string> Dto::date_time(std::string_view field) const {
  static const std::optional<std::string> kNone;
  return find_or(date_times_, field, kNone);
}

const std::vector<Dto>& Dto::array(std::string_view field) const {
  static const std::vector<Dto> kEmpty;
  return find_or(arrays_, field, kEmpty);
}

Dto& Dto::set_text(std::string_view field, std::string value) {
  texts_.insert_or_assign(std::string(field), std::move(value));
  return *this;
}

Dto& Dto::set_number(std::string_view field, double value) {
  numbers_.insert_or_assign(std::string(field), value);
  return *this;
}

Dto& Dto::set_integer(std::string_view field, std::int32_t value) {
  integers_.insert_or_assign(std::string(field), value);
  return *this;
}

Dto& Dto::set_date_time(std::string_view field, std::optional<std::string> value) {
  date_times_.insert_or_assign(std::string(field), std::move(value));
  return *this;
}

Dto& Dto::set_array(std::string_view field, std::vector<Dto> items) {
  arrays_.insert_or_assign(std::string(field), std::move(items));
  return *this;
}

}  // namespace quenlar::sim
