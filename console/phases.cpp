/*
 * Builds the request for each of the four service operations, sends it and reduces the reply to a
 * code, a refusal text and, for phase 1, an action that stores what was granted. run_phase
 * compares the code with the phase's accepted ones and only then lets that action change the run
 * state. The calls depend on each other through RunState: a passed phase 1 leaves the
 * authorization number that phase 4 sends and the amounts that phase 3 sends.
 */
#include "console/phases.h"

#include <algorithm>
#include <utility>

#include "console/run_outcome.h"
#include "service/soap_errors.h"

namespace quenlar {

namespace {

UsuarioFarmaciaDTO usuario_farmacia(const Credentials& from) {
  UsuarioFarmaciaDTO user;
  user.usuarioFarmacia = from.login_farmacia;
  user.senhaFarmacia = from.senha_farmacia;
  user.usuarioVendedor = from.login_vendedor;
  user.senhaVendedor = from.senha_vendedor;
  return user;
}

// The result refers into the object that the caller's shared_ptr owns, so each caller first keeps
// the reply in a named local. Passing the service call's result directly would leave the reference
// dangling after that statement.
template <class Reply>
const Reply& require_reply(const std::shared_ptr<Reply>& reply, const OperationInfo& operation) {
  if (!reply) {
    throw ESOAPError("The service sent no reply object for " + std::string(operation.name));
  }
  return *reply;
}

}  // namespace

PhaseReply call_solicitacao(ServicoSolicitacaoWS& service, const PhaseArguments& arguments,
                            const RunState& state) {
  const UsuarioFarmaciaDTO user = usuario_farmacia(arguments.user);

  auto medicine = std::make_shared<MedicamentoDTO>();
  medicine->coCodigoBarra = state.CodBarras;
  // These amounts are fixed for the test. Phase 4 gives back the same 30.0 in qtDevolvida,
  // whatever quantity phase 1 was granted.
  medicine->qtSolicitada = 30.0;
  medicine->vlPrecoVenda = 0.99;
  medicine->qtPrescrita = 1.0;
  ArrayOfMedicamentoDTO medicines{medicine};

  SolicitacaoDTO request;
  request.coSolicitacaoFarmacia = std::to_string(arguments.solicitacaofarmacia);
  request.nuCnpj = arguments.cnpj;
  request.nuCpf = arguments.cpf;
  request.nuCrm = arguments.crm;
  request.sgUfCrm = arguments.UFcrm;
  request.dtEmissaoReceita = std::make_shared<TXSDateTime>();
  // now is called only when send_time is set, so it may stay empty otherwise. station_dna below is
  // called for every request and must hold a function.
  request.dtEmissaoReceita->set_local(
      arguments.send_time ? with_time_of_day(arguments.dataprescricao, arguments.now())
                          : arguments.dataprescricao);
  // The station tool gets the same CNPJ, CPF, CRM and UF as the request, and a date text made from
  // dataprescricao itself, whether or not a time of day was added above.
  request.dnaEstacao =
      arguments.station_dna(arguments.cnpj, arguments.cpf, arguments.crm, arguments.UFcrm,
                            day_month_year(arguments.dataprescricao, arguments.date_separator));
  request.arrMedicamentoDTO = std::move(medicines);

  const std::shared_ptr<AutorizacaoDTO> reply_ref = service.executarSolicitacao(&request, &user);
  const AutorizacaoDTO& reply = require_reply(reply_ref, kExecutarSolicitacao);
  // Checked before the code is judged, so a refusal that comes without a medicine ends in this
  // error and not in a refused verdict. Only the first medicine is read, since the request holds
  // just one.
  if (reply.arrMedicamentoDTO.empty() || !reply.arrMedicamentoDTO.front()) {
    throw ESOAPError("The reply of executarSolicitacao holds no medicine");
  }
  const MedicamentoDTO& granted = *reply.arrMedicamentoDTO.front();
  // Kept in this order: a granted value that cannot be converted leaves those
  // before it stored.
  auto keep = [reply_ref, medicine = reply.arrMedicamentoDTO.front()](RunState& kept) {
    // This body runs after call_solicitacao has returned. The captured shared pointers keep the
    // reply and its medicine alive until then.
    kept.NumAutorizacao = reply_ref->nuAutorizacao;
    kept.quantautorizada = to_fixed_point(medicine->qtAutorizada);
    kept.valorsubsidiadopaciente = to_fixed_point(medicine->vlPrecoSubsidiadoPaciente);
    kept.valorsubsidiadogoverno = to_fixed_point(medicine->vlPrecoSubsidiadoMS);
  };
  // Both texts are joined even when one is empty: "A" and "B" give "A - B", and an empty first
  // text gives " - B".
  return {reply.inAutorizacaoSolicitacao,
          MixedText::outside(reply.descMensagemErro) + " - " +
              MixedText::outside(granted.inAutorizacaoMedicamento),
          std::move(keep)};
}

// Everything sent comes from the arguments. The unnamed state parameter is there because the phase
// table needs one signature for all four calls.
PhaseReply call_autorizacao(ServicoSolicitacaoWS& service, const PhaseArguments& arguments,
                            const RunState&) {
  const UsuarioFarmaciaDTO user = usuario_farmacia(arguments.user);

  ConfirmacaoDTO request;
  request.coSolicitacaoFarmacia = std::to_string(arguments.solicitacao);
  request.nuAutorizacao = arguments.autorizacao;
  request.nuCupomFiscal = std::to_string(arguments.numerocupomfiscal);

  const std::shared_ptr<ConfirmacaoAutorizacaoDTO> reply_ref =
      service.confirmarAutorizacao(&request, &user);
  const ConfirmacaoAutorizacaoDTO& reply = require_reply(reply_ref, kConfirmarAutorizacao);
  return {reply.inAutorizacaoSolicitacao, MixedText::outside(reply.descMensagemErro), {}};
}

// Sends back the quantity and prices stored by phase 1, turned back from fixed point. Without a
// passed phase 1 they are still the zeros RunState starts with.
PhaseReply call_recebimento(ServicoSolicitacaoWS& service, const PhaseArguments& arguments,
                            const RunState& state) {
  auto medicine = std::make_shared<MedicamentoDTO>();
  medicine->coCodigoBarra = state.CodBarras;
  medicine->qtAutorizada = from_fixed_point(state.quantautorizada);
  medicine->vlPrecoSubsidiadoMS = from_fixed_point(state.valorsubsidiadogoverno);
  medicine->vlPrecoSubsidiadoPaciente = from_fixed_point(state.valorsubsidiadopaciente);

  RecebimentoDTO request;
  request.nuAutorizacao = arguments.autorizacao;
  request.nuCupomFiscal = std::to_string(arguments.numerocupomfiscal);
  request.arrMedicamentoDTO = ArrayOfMedicamentoDTO{medicine};

  const UsuarioFarmaciaDTO user = usuario_farmacia(arguments.user);

  const std::shared_ptr<ConfirmacaoRecebimentoDTO> reply_ref =
      service.confirmarRecebimento(&request, &user);
  const ConfirmacaoRecebimentoDTO& reply = require_reply(reply_ref, kConfirmarRecebimento);
  return {reply.codigoRetorno, MixedText::outside(reply.mensagemRetorno), {}};
}

// The authorization number is read from the run state here, while phases 2 and 3 take it from the
// arguments; the CNPJ does come from the arguments.
PhaseReply call_estorno(ServicoSolicitacaoWS& service, const PhaseArguments& arguments,
                        const RunState& state) {
  const UsuarioFarmaciaDTO user = usuario_farmacia(arguments.user);

  auto medicine = std::make_shared<MedicamentoDTO>();
  medicine->coCodigoBarra = state.CodBarras;
  medicine->qtDevolvida = 30.0;

  EstornoDTO request;
  request.nuAutorizacao = state.NumAutorizacao;
  request.nuCnpj = arguments.estorno_cnpj;
  request.arrMedicamentoDTO = ArrayOfMedicamentoDTO{medicine};

  const std::shared_ptr<ConfirmacaoEstornoDTO> reply_ref = service.executarEstorno(&request, &user);
  const ConfirmacaoEstornoDTO& reply = require_reply(reply_ref, kExecutarEstorno);
  return {reply.inSituacaoEstorno, MixedText::outside(reply.descMensagemErro), {}};
}

// Number 1 is index 0. With 0 the subtraction gives -1, which becomes a huge index, so at() throws
// std::out_of_range for it just as it does for 5.
const Phase& phase_rule(int number) { return kPhases.at(static_cast<std::size_t>(number - 1)); }

Verdict run_phase(const Phase& phase, ServicoSolicitacaoWS& service,
                  const PhaseArguments& arguments, RunState& state) {
  PhaseReply reply = phase.call(service, arguments, state);
  // The test for an empty code is needed because phase 3 fills its second accepted place with "",
  // which an empty reply code would otherwise match.
  const bool passed = !reply.code.empty() && std::find(phase.accepted.begin(), phase.accepted.end(),
                                                       reply.code) != phase.accepted.end();
  // A refusal returns before keep, so the run state stays as it was. Phases 2 to 4 return an empty
  // keep, hence the test before calling it.
  if (!passed) return {false, std::move(reply.code), std::move(reply.refusal)};
  if (reply.keep) reply.keep(state);
  return {true, std::move(reply.code), {}};
}

// The range is tested first because phase_rule throws outside 1 to 4. Phase 0, which the form
// records after a passed run, gives an empty name.
std::string_view phase_operation(int phase) {
  return phase >= 1 && phase <= static_cast<int>(kPhases.size()) ? phase_rule(phase).operation->name
                                                                 : std::string_view();
}

}  // namespace quenlar
