// How fast the substitute answers: reading a request, the rules, writing the reply.
#include <benchmark/benchmark.h>

#include "build_settings.h"
#include "sim/homolog_service.h"
#include "sim/reply_writer.h"
#include "sim/request_reader.h"
#include "station/dna_form.h"
#include "tests/sim/client_requests.h"

namespace {

using namespace quenlar::sim;

std::string phase_one() {
  testing::Solicitacao s;
  s.dna = quenlar::dna::station_dna(quenlar::dna::machine_part("bench"), s.cpf, s.cnpj, s.crm, s.uf,
                                    "16/12/2026");
  return testing::executar_solicitacao(s);
}

void BM_ReadPhaseOneRequest(benchmark::State& state) {
  const std::string doc = phase_one();
  for (auto _ : state) {
    benchmark::DoNotOptimize(read_request(doc, quenlar::settings::kServiceNamespace));
  }
}
BENCHMARK(BM_ReadPhaseOneRequest);

void BM_AnswerPhaseOne(benchmark::State& state) {
  HomologService service{Credentials{}, quenlar::settings::kServiceNamespace};
  const std::string doc = phase_one();
  for (auto _ : state) {
    benchmark::DoNotOptimize(service.answer("text/xml; charset=utf-8", "\"\"", doc));
  }
}
BENCHMARK(BM_AnswerPhaseOne);

void BM_WriteReplyOfManyMedicines(benchmark::State& state) {
  std::vector<Dto> medicines(static_cast<std::size_t>(state.range(0)),
                             Dto("MedicamentoDTO").set_number("qtAutorizada", 30));
  Dto reply("AutorizacaoDTO");
  reply.set_array("arrMedicamentoDTO", std::move(medicines));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        write_reply("executarSolicitacao", reply, quenlar::settings::kServiceNamespace));
  }
}
BENCHMARK(BM_WriteReplyOfManyMedicines)->Arg(1)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
