// Reading the replies of the four phases as the substitute service sends them
// (the encoded multi-ref form of a Java SOAP stack), beside libxml2's bare
// parse of the same bytes.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "build_settings.h"
#include "service/reply_reader.h"
#include "service/wsfarmaciapopular.h"
#include "sim/homolog_service.h"
#include "station/dna_form.h"
#include "tests/sim/client_requests.h"

namespace quenlar {
namespace {

using namespace sim::testing;

// The bare parse below runs with these: no network access, and short texts stored inside their
// nodes instead of in allocations of their own.
constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_COMPACT;

struct PhaseReply {
  const OperationInfo* op;
  std::string body;
};

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "phase_replies_bench: %s\n", why.c_str());
  std::exit(1);
}

// The 200 test catches a refusal at the HTTP level only; the code inside the envelope has to be
// read separately, as is done for phase 1.
std::string answer(sim::HomologService& service, const std::string& request) {
  const sim::HttpReply reply = service.answer("text/xml; charset=utf-8", "\"\"", request);
  if (reply.status != 200) give_up("the substitute refused a request: " + reply.verdict);
  return reply.body;
}

// One passing run of the four phases against the substitute's own logic; the
// replies are checked with the client's reader before they are timed.
const std::array<PhaseReply, 4>& phase_replies() {
  // Built on the first call and then shared, so both benchmarks time the same bytes. Choosing a
  // single phase still runs all four here.
  static const std::array<PhaseReply, 4> replies = [] {
    sim::HomologService service{sim::Credentials{}, settings::kServiceNamespace};
    Solicitacao s;
    s.dna = dna::station_dna(dna::machine_part("bench"), s.cpf, s.cnpj, s.crm, s.uf, "16/12/2026");
    // Only the phase 1 request can be made yet: the others need the authorisation number out of
    // its reply, so their bodies start empty.
    std::array<PhaseReply, 4> r{{{&kExecutarSolicitacao, answer(service, executar_solicitacao(s))},
                                 {&kConfirmarAutorizacao, {}},
                                 {&kConfirmarRecebimento, {}},
                                 {&kExecutarEstorno, {}}}};
    // The cast gives null both for no object and for an object of another type, so one test covers
    // both before the code is compared.
    const auto granted =
        std::dynamic_pointer_cast<AutorizacaoDTO>(read_reply(r[0].body, "", kExecutarSolicitacao));
    if (!granted || granted->inAutorizacaoSolicitacao != "00S") give_up("phase 1 was refused");
    const std::string number = granted->nuAutorizacao;
    // Requests 2 to 4 go in order to the same service object, since each refers to the
    // authorisation that phase 1 opened in it.
    r[1].body = answer(service, confirmar_autorizacao(s.numero, number, "88"));
    r[2].body = answer(
        service,
        confirmar_recebimento(
            number, "88", Medicine{.qt_autorizada = "30", .vl_ms = "7.5", .vl_paciente = "22.2"}));
    r[3].body = answer(service, executar_estorno(number, s.cnpj));
    for (const PhaseReply& phase : r) {
      if (!read_reply(phase.body, "", *phase.op)) give_up("a reply read as none");
    }
    return r;
  }();
  return replies;
}

void BM_ReadPhaseReply(benchmark::State& state) {
  // Phases count from 1 and the array from 0: argument 4 picks element 3, the reversal. On the
  // first call the replies are built here, ahead of the timed loop.
  const PhaseReply& phase = phase_replies()[std::size_t(state.range(0)) - 1];
  state.SetLabel(std::string(phase.op->name));
  for (auto _ : state) {
    auto object = read_reply(phase.body, "", *phase.op);
    benchmark::DoNotOptimize(object);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(phase.body.size()));
}
BENCHMARK(BM_ReadPhaseReply)->DenseRange(1, 4)->ArgName("phase");

void BM_BareParsePhaseReply(benchmark::State& state) {
  const PhaseReply& phase = phase_replies()[std::size_t(state.range(0)) - 1];
  state.SetLabel(std::string(phase.op->name));
  for (auto _ : state) {
    xmlDoc* doc =
        xmlReadMemory(phase.body.data(), int(phase.body.size()), nullptr, nullptr, kOptions);
    benchmark::DoNotOptimize(doc);
    // Freeing the tree is part of the measured time, just as the object of the benchmark above
    // goes out of scope within its iteration.
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(phase.body.size()));
}
BENCHMARK(BM_BareParsePhaseReply)->DenseRange(1, 4)->ArgName("phase");

}  // namespace
}  // namespace quenlar

BENCHMARK_MAIN();
