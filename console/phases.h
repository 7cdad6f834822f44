// The four phases of a test run as one table: each phase's service operation,
// its status texts, its request and call, the codes it accepts and what a
// pass keeps. The form walks the table; it keeps only the run's sequence.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/mixed_text.h"
#include "service/fixed_point.h"
#include "service/wsfarmaciapopular.h"
#include "service/xs_datetime.h"

namespace quenlar {

// The run state the window keeps between the phases of a run.
struct RunState {
  FixedPoint valorsubsidiadopaciente = 0;
  FixedPoint valorsubsidiadogoverno = 0;
  FixedPoint quantautorizada = 0;
  std::string NumAutorizacao;
  std::string CodBarras;
  std::string CPFPaciente;
  std::int32_t NumSolicitacao = 0;
  std::int32_t NumCupomFiscal = 0;
};

// The four credential fields as one phase sends them.
struct Credentials {
  std::string login_farmacia;
  std::string senha_farmacia;
  std::string login_vendedor;  // the seller's CPF, digits only
  std::string senha_vendedor;
};

// Everything a phase's request is built from besides the run state. Each
// phase reads its own members; the others stay empty.
struct PhaseArguments {
  Credentials user;
  // Phase 1.
  LocalDateTime dataprescricao;
  std::int32_t solicitacaofarmacia = 0;
  std::string cnpj;  // digits only
  std::string cpf;   // digits only
  std::string crm;
  std::string UFcrm;
  bool send_time = false;              // CheckBox1 ticked
  std::function<LocalDateTime()> now;  // the time of day, read while the request is built
  std::function<std::string(const std::string&, const std::string&, const std::string&,
                            const std::string&, const std::string&)>
      station_dna;             // CNPJ, CPF, CRM, UF, date text
  std::string date_separator;  // of the date text given to the station tool
  // Phases 2 and 3.
  std::int32_t solicitacao = 0;
  std::string autorizacao;
  std::int32_t numerocupomfiscal = 0;
  // Phase 4: the digits of the CNPJ field when the phase starts.
  std::string estorno_cnpj;
};

// What a phase's reply says: its status code, the message a refusal shows
// (the service's texts, outside text), and what a pass keeps in the run state.
struct PhaseReply {
  std::string code;
  MixedText refusal;
  std::function<void(RunState&)> keep;
};

// A phase's verdict: whether it passed, the reply's code and, on a refusal,
// the message shown.
struct Verdict {
  bool passed = false;
  std::string code;
  MixedText message;
};

struct Phase {
  const OperationInfo* operation;
  std::string_view passed_text;              // the status text after a pass
  std::string_view failed_text;              // the status text after a refusal
  std::array<std::string_view, 2> accepted;  // an empty code accepts nothing
  // Builds the request from the arguments and the run state, calls the
  // operation and reads the reply. Raises what the call raises, and ESOAPError
  // for a reply the phase cannot read (no reply object, phase 1's without a medicine).
  PhaseReply (*call)(ServicoSolicitacaoWS& service, const PhaseArguments& arguments,
                     const RunState& state);
};

PhaseReply call_solicitacao(ServicoSolicitacaoWS&, const PhaseArguments&, const RunState&);
PhaseReply call_autorizacao(ServicoSolicitacaoWS&, const PhaseArguments&, const RunState&);
PhaseReply call_recebimento(ServicoSolicitacaoWS&, const PhaseArguments&, const RunState&);
PhaseReply call_estorno(ServicoSolicitacaoWS&, const PhaseArguments&, const RunState&);

inline constexpr std::array<Phase, 4> kPhases{{
    {&kExecutarSolicitacao,
     "Solicitação Aprovada",
     "Solicitação Reprovada",
     {"00S", "01S"},
     call_solicitacao},
    {&kConfirmarAutorizacao,
     "Autorização Aprovada",
     "Autorização Reprovada",
     {"00A", "42A"},
     call_autorizacao},
    {&kConfirmarRecebimento,
     "Confirmação da Autorização Aprovada",
     "Falha na Confirmação da Autorização",
     {"00R", ""},
     call_recebimento},
    {&kExecutarEstorno, "Extorno Aprovado", "Falha no Extorno", {"00E", "01E"}, call_estorno},
}};

// The phase of number 1 to 4.
const Phase& phase_rule(int number);

// Runs a phase: its call, then its verdict. A pass keeps what the phase keeps
// in state; a code is accepted only as a whole text, exactly, case included.
Verdict run_phase(const Phase& phase, ServicoSolicitacaoWS& service,
                  const PhaseArguments& arguments, RunState& state);

}  // namespace quenlar
