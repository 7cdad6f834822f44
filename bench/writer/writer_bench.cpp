// Writing the four requests of a run, as the phases build them.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "service/request_writer.h"
#include "service/wsfarmaciapopular.h"

namespace quenlar {
namespace {

UsuarioFarmaciaDTO credentials() {
  UsuarioFarmaciaDTO user;
  user.usuarioFarmacia = "farmacia01";
  user.senhaFarmacia = "s3nh@F";
  user.usuarioVendedor = "55555555393";
  user.senhaVendedor = "v3nd";
  return user;
}

// Sets only the bar code; each phase adds the quantities and prices it needs before the request is
// written. The pointer is shared with the request's array, so a change made through it after
// push_back still shows in the request.
std::shared_ptr<MedicamentoDTO> medicine() {
  auto m = std::make_shared<MedicamentoDTO>();
  m->coCodigoBarra = "7899095201484";
  return m;
}

// The timed part all four benchmarks share. The document is created and destroyed in each
// iteration, so its allocations count, while the credentials and the request are made once
// outside. Nothing here checks that op belongs to in0: the caller must pair them.
void run(benchmark::State& state, const OperationInfo& op, const TRemotable& in0) {
  const UsuarioFarmaciaDTO user = credentials();
  for (auto _ : state) {
    std::string document = write_request(op, &in0, &user);
    benchmark::DoNotOptimize(document);
  }
}

void BM_WritePhase1ExecutarSolicitacao(benchmark::State& state) {
  auto m = medicine();
  m->qtSolicitada = 30.0;
  // 0.99 has no exact binary form, unlike 30.0 and 1.0, so the request holds both kinds of number
  // to turn into text.
  m->vlPrecoVenda = 0.99;
  m->qtPrescrita = 1.0;
  SolicitacaoDTO request;
  request.arrMedicamentoDTO.push_back(m);
  request.coSolicitacaoFarmacia = "123456";
  request.dnaEstacao = "DNA0123456789ABCDEF0123456789ABCDEF";
  // The date is held by pointer and must be allocated before set_local is called on it. Today is
  // read once, before the loop, so the clock is not part of the timing.
  request.dtEmissaoReceita = std::make_shared<TXSDateTime>();
  request.dtEmissaoReceita->set_local(today());
  request.nuCnpj = "12345678000195";
  request.nuCpf = "55555555393";
  request.nuCrm = "12349";
  request.sgUfCrm = "MG";
  run(state, kExecutarSolicitacao, request);
}
BENCHMARK(BM_WritePhase1ExecutarSolicitacao);

// The one request without a medicine array: three text fields and the credentials, which makes it
// a base to compare the other phases with.
void BM_WritePhase2ConfirmarAutorizacao(benchmark::State& state) {
  ConfirmacaoDTO request;
  request.coSolicitacaoFarmacia = "123456";
  request.nuAutorizacao = "2021110900012345";
  request.nuCupomFiscal = "987654";
  run(state, kConfirmarAutorizacao, request);
}
BENCHMARK(BM_WritePhase2ConfirmarAutorizacao);

void BM_WritePhase3ConfirmarRecebimento(benchmark::State& state) {
  auto m = medicine();
  m->qtAutorizada = 30.0;
  // 12.5 is exact in binary and 0.0312 is not, so the two prices differ in the digits their
  // conversion has to settle.
  m->vlPrecoSubsidiadoMS = 12.5;
  m->vlPrecoSubsidiadoPaciente = 0.0312;
  RecebimentoDTO request;
  request.arrMedicamentoDTO.push_back(m);
  request.nuAutorizacao = "2021110900012345";
  request.nuCupomFiscal = "987654";
  run(state, kConfirmarRecebimento, request);
}
BENCHMARK(BM_WritePhase3ConfirmarRecebimento);

void BM_WritePhase4ExecutarEstorno(benchmark::State& state) {
  auto m = medicine();
  // Only the returned quantity joins the bar code here; the prices and the other quantities stay
  // as the constructor left them.
  m->qtDevolvida = 30.0;
  EstornoDTO request;
  request.arrMedicamentoDTO.push_back(m);
  request.nuAutorizacao = "2021110900012345";
  request.nuCnpj = "12345678000195";
  run(state, kExecutarEstorno, request);
}
BENCHMARK(BM_WritePhase4ExecutarEstorno);

}  // namespace
}  // namespace quenlar

BENCHMARK_MAIN();
