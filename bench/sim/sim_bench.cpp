// How fast the substitute answers: reading a request, the rules, writing the reply.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <cstring>

#include "build_settings.h"
#include "sim/homolog_service.h"
#include "sim/reply_writer.h"
#include "sim/request_reader.h"
#include "station/dna_form.h"
#include "tests/sim/client_requests.h"

namespace {

using namespace quenlar::sim;

// The DNA is computed from the same cpf, cnpj, crm and uf that the request carries, so the two
// agree; a field of s changed after this call would leave the DNA describing the old value.
std::string phase_one() {
  testing::Solicitacao s;
  s.dna = quenlar::dna::station_dna(quenlar::dna::machine_part("bench"), s.cpf, s.cnpj, s.crm, s.uf,
                                    "16/12/2026");
  return testing::executar_solicitacao(s);
}

void BM_ReadPhaseOneRequest(benchmark::State& state) {
  // Built once, outside the timed loop, so that the DNA and the writing of the request do not
  // count as reading.
  const std::string doc = phase_one();
  for (auto _ : state) {
    benchmark::DoNotOptimize(read_request(doc, quenlar::settings::kServiceNamespace));
  }
}
BENCHMARK(BM_ReadPhaseOneRequest);

// What libxml2 alone takes to read the same request: into a tree, and through
// SAX callbacks that keep nothing, the least any reading of it costs.
void BM_LibxmlTreeOfPhaseOneRequest(benchmark::State& state) {
  const std::string doc = phase_one();
  // Sets up the library's global state before timing starts; otherwise the first iteration would
  // pay for it.
  xmlInitParser();
  for (auto _ : state) {
    // The tree is freed inside the loop, so the figure covers building and releasing it. Freeing
    // it later would make memory grow with the iteration count.
    xmlDoc* tree =
        xmlReadMemory(doc.data(), static_cast<int>(doc.size()), nullptr, nullptr, XML_PARSE_NONET);
    benchmark::DoNotOptimize(tree);
    xmlFreeDoc(tree);
  }
}
BENCHMARK(BM_LibxmlTreeOfPhaseOneRequest);

void BM_LibxmlSaxOfPhaseOneRequest(benchmark::State& state) {
  const std::string doc = phase_one();
  xmlInitParser();
  xmlSAXHandler handler;
  // A null callback makes libxml2 skip that event, so text and end tags cost only their parsing.
  // The SAX2 mark set next is what makes the parser use startElementNs, the namespace-aware
  // callback.
  std::memset(&handler, 0, sizeof handler);
  handler.initialized = XML_SAX2_MAGIC;
  handler.startElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*, int,
                              const xmlChar**, int, int, const xmlChar**) {};
  for (auto _ : state) {
    // A push context that has been told the document ended cannot simply take another, so each
    // iteration makes and frees its own. The final 1 of xmlParseChunk ends the document: the whole
    // text goes in as one chunk.
    xmlParserCtxt* ctxt = xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr);
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
    benchmark::DoNotOptimize(xmlParseChunk(ctxt, doc.data(), static_cast<int>(doc.size()), 1));
    xmlFreeParserCtxt(ctxt);
  }
}
BENCHMARK(BM_LibxmlSaxOfPhaseOneRequest);

void BM_AnswerPhaseOne(benchmark::State& state) {
  // One service answers every iteration, so its construction is not timed.
  HomologService service{Credentials{}, quenlar::settings::kServiceNamespace};
  const std::string doc = phase_one();
  for (auto _ : state) {
    benchmark::DoNotOptimize(service.answer("text/xml; charset=utf-8", "\"\"", doc));
  }
}
BENCHMARK(BM_AnswerPhaseOne);

void BM_WriteReplyOfManyMedicines(benchmark::State& state) {
  // The argument is the number of medicines, all copies of one. With the runs for 1 and 1000, the
  // cost of one more medicine is about (t1000 - t1) / 999, and the rest of t1 is the fixed part of
  // a reply.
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
