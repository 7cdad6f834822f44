// A ServicoSolicitacaoWS that answers from a script and keeps a copy of every
// request it receives.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/wsfarmaciapopular.h"

namespace quenlar::testing {

// A request as it was sent: the parameter object with its own copies of the
// medicines and the date text, and the credentials.
template <class Request>
struct Sent {
  // The entries of arrMedicamentoDTO are pointers, which is why the medicines are also kept by
  // value in the next field.
  Request in0;
  std::vector<MedicamentoDTO> medicines;
  // Empty when the request has no date, and for the other three request types, which are recorded
  // with {} in its place.
  std::string date_text;  // dtEmissaoReceita, for a SolicitacaoDTO
  UsuarioFarmaciaDTO in1;
};

// Each call that has a reply stores the request first and then runs the matching function, so the
// request is in its list even when the function throws. A test scripts a refusal or a failure by
// assigning another function; it must not be empty, since calling an empty std::function throws
// std::bad_function_call.
class ScriptedService : public ServicoSolicitacaoWS {
 public:
  // The replies; each default passes.
  std::function<std::shared_ptr<AutorizacaoDTO>()> solicitacao = [] {
    // Built anew on each call, so a change made to one reply does not show up in the next.
    return autorizacao("00S", "AUT-1");
  };
  std::function<std::shared_ptr<ConfirmacaoAutorizacaoDTO>()> confirmacao = [] {
    return confirmacao_autorizacao("00A");
  };
  std::function<std::shared_ptr<ConfirmacaoRecebimentoDTO>()> recebimento = [] {
    return confirmacao_recebimento("00R");
  };
  std::function<std::shared_ptr<ConfirmacaoEstornoDTO>()> estorno = [] {
    return confirmacao_estorno("00E");
  };

  std::vector<Sent<SolicitacaoDTO>> solicitacoes;
  std::vector<Sent<ConfirmacaoDTO>> confirmacoes;
  std::vector<Sent<RecebimentoDTO>> recebimentos;
  std::vector<Sent<EstornoDTO>> estornos;

  // Puts exactly one medicine in the reply. The amounts are plain doubles, and a script can vary
  // them, the status or the number separately from the code of a medicine, which is fixed.
  static std::shared_ptr<AutorizacaoDTO> autorizacao(const std::string& status,
                                                     const std::string& numero,
                                                     double quantidade = 30, double paciente = 0.5,
                                                     double governo = 12.25) {
    auto reply = std::make_shared<AutorizacaoDTO>();
    reply->inAutorizacaoSolicitacao = status;
    reply->nuAutorizacao = numero;
    auto medicine = std::make_shared<MedicamentoDTO>();
    medicine->qtAutorizada = quantidade;
    medicine->vlPrecoSubsidiadoPaciente = paciente;
    medicine->vlPrecoSubsidiadoMS = governo;
    medicine->inAutorizacaoMedicamento = "M";
    reply->arrMedicamentoDTO.push_back(medicine);
    return reply;
  }
  static std::shared_ptr<ConfirmacaoAutorizacaoDTO> confirmacao_autorizacao(
      const std::string& status) {
    auto reply = std::make_shared<ConfirmacaoAutorizacaoDTO>();
    reply->inAutorizacaoSolicitacao = status;
    return reply;
  }
  static std::shared_ptr<ConfirmacaoRecebimentoDTO> confirmacao_recebimento(
      const std::string& status) {
    auto reply = std::make_shared<ConfirmacaoRecebimentoDTO>();
    reply->codigoRetorno = status;
    return reply;
  }
  static std::shared_ptr<ConfirmacaoEstornoDTO> confirmacao_estorno(const std::string& status) {
    auto reply = std::make_shared<ConfirmacaoEstornoDTO>();
    reply->inSituacaoEstorno = status;
    return reply;
  }

  std::shared_ptr<AutorizacaoDTO> executarSolicitacao(const SolicitacaoDTO* in0,
                                                      const UsuarioFarmaciaDTO* in1) override {
    // The braces follow the field order of Sent. Both pointers are dereferenced, so neither may be
    // null; the date may be, and then an empty text is stored.
    solicitacoes.push_back({*in0, copy(in0->arrMedicamentoDTO),
                            in0->dtEmissaoReceita ? in0->dtEmissaoReceita->text() : std::string(),
                            *in1});
    return solicitacao();
  }
  std::shared_ptr<ConfirmacaoAutorizacaoDTO> confirmarAutorizacao(
      const ConfirmacaoDTO* in0, const UsuarioFarmaciaDTO* in1) override {
    // A confirmation is stored without medicines or date, hence the two empty braces.
    confirmacoes.push_back({*in0, {}, {}, *in1});
    return confirmacao();
  }
  std::shared_ptr<ConfirmacaoRecebimentoDTO> confirmarRecebimento(
      const RecebimentoDTO* in0, const UsuarioFarmaciaDTO* in1) override {
    recebimentos.push_back({*in0, copy(in0->arrMedicamentoDTO), {}, *in1});
    return recebimento();
  }
  std::shared_ptr<RetornoPesquisaDTO> pesquisarAutorizacoes(const PesquisaDTO*,
                                                            const UsuarioFarmaciaDTO*) override {
    // A search has no script and no list, so a run that makes one is stopped here.
    throw std::logic_error("the console never searches");
  }
  std::shared_ptr<ConfirmacaoEstornoDTO> executarEstorno(const EstornoDTO* in0,
                                                         const UsuarioFarmaciaDTO* in1) override {
    estornos.push_back({*in0, copy(in0->arrMedicamentoDTO), {}, *in1});
    return estorno();
  }

 private:
  // A null entry becomes a default MedicamentoDTO instead of being skipped, so the copy keeps the
  // length and positions of the request: in a list of medicine, null, medicine the last one stays
  // at index 2.
  static std::vector<MedicamentoDTO> copy(const ArrayOfMedicamentoDTO& medicines) {
    std::vector<MedicamentoDTO> out;
    for (const auto& m : medicines) out.push_back(m ? *m : MedicamentoDTO{});
    return out;
  }
};

}  // namespace quenlar::testing
