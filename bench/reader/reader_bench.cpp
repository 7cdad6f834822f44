// Reading a reply of many medicines, in the multi-ref style of a Java SOAP
// stack, beside libxml2's bare parse of the same bytes.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <string>

#include "build_settings.h"
#include "service/reply_reader.h"
#include "service/wsfarmaciapopular.h"

namespace {

// The parser options the reader uses, so that both sides parse alike.
constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_COMPACT;

// One multiRef target, which an href of "#id" plus the same number reaches. The remainder keeps
// the code's tail at five digits: id 1 gives 10001, id 89999 gives 99999 and id 90000 starts again
// at 10000. Codes therefore repeat in the largest reply, while the id attributes stay unique. The
// inAutorizacaoEstorno element is nil, so the reader also meets a field without a value.
std::string medicine(int id) {
  const std::string ns = quenlar::settings::kServiceNamespace;
  return "  <multiRef id=\"id" + std::to_string(id) +
         "\" soapenc:root=\"0\" "
         "soapenv:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
         "xsi:type=\"ns3:MedicamentoDTO\" "
         "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\" xmlns:ns3=\"" +
         ns +
         "\">\n"
         "   <coCodigoBarra xsi:type=\"xsd:string\">78910580" +
         std::to_string(10000 + id % 90000) +
         "</coCodigoBarra>\n"
         "   <dsUnidApresentacao xsi:type=\"xsd:string\">COMPRIMIDO</dsUnidApresentacao>\n"
         "   <inAutorizacaoEstorno xsi:type=\"xsd:string\" xsi:nil=\"true\"/>\n"
         "   <inAutorizacaoMedicamento xsi:type=\"xsd:string\">S</inAutorizacaoMedicamento>\n"
         "   <qtAutorizada xsi:type=\"xsd:double\">30.0</qtAutorizada>\n"
         "   <qtDevolvida xsi:type=\"xsd:double\">0.0</qtDevolvida>\n"
         "   <qtEstornada xsi:type=\"xsd:double\">0.0</qtEstornada>\n"
         "   <qtPrescrita xsi:type=\"xsd:double\">30.0</qtPrescrita>\n"
         "   <qtSolicitada xsi:type=\"xsd:double\">30.0</qtSolicitada>\n"
         "   <statusTransacao xsi:type=\"xsd:string\">A</statusTransacao>\n"
         "   <vlPrecoSubsidiadoMS xsi:type=\"xsd:double\">2.97</vlPrecoSubsidiadoMS>\n"
         "   <vlPrecoSubsidiadoPaciente xsi:type=\"xsd:double\">0.33</vlPrecoSubsidiadoPaciente>\n"
         "   <vlPrecoSubsidiadoPacientePosEstorno xsi:type=\"xsd:double\">0.0"
         "</vlPrecoSubsidiadoPacientePosEstorno>\n"
         "   <vlPrecoVenda xsi:type=\"xsd:double\">3.3</vlPrecoVenda>\n"
         "   <vlrSubsidiadoMSPosEstorno xsi:type=\"xsd:double\">0.0</vlrSubsidiadoMSPosEstorno>\n"
         "   <vlrTotalVendaPosEstorno xsi:type=\"xsd:double\">0.0</vlrTotalVendaPosEstorno>\n"
         "  </multiRef>\n";
}

// The reply of executarSolicitacao with count medicines, the targets written
// after the object that refers to them, last first.
std::string java_reply(int count) {
  const std::string ns = quenlar::settings::kServiceNamespace;
  // The response element holds only a reference to id0, the authorisation, so a reader has to
  // follow one link before it finds any field. The array's declared size is count, which must
  // match the number of hrefs written below.
  std::string reply =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n <soapenv:Body>\n"
      "  <ns1:executarSolicitacaoResponse "
      "soapenv:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" xmlns:ns1=\"" +
      ns +
      "\">\n   <executarSolicitacaoReturn href=\"#id0\"/>\n"
      "  </ns1:executarSolicitacaoResponse>\n"
      "  <multiRef id=\"id0\" soapenc:root=\"0\" "
      "soapenv:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
      "xsi:type=\"ns2:AutorizacaoDTO\" "
      "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\" xmlns:ns2=\"" +
      ns + "\">\n   <arrMedicamentoDTO soapenc:arrayType=\"ns2:MedicamentoDTO[" +
      std::to_string(count) + "]\" xsi:type=\"soapenc:Array\">\n";
  // Numbering starts at 1 because id0 is taken by the authorisation itself.
  for (int i = 1; i <= count; ++i) {
    reply += "    <arrMedicamentoDTO href=\"#id" + std::to_string(i) + "\"/>\n";
  }
  // The accented letters are written as character references, which the parser has to decode:
  // &#xe7; becomes ç and &#xc9; becomes É.
  reply +=
      "   </arrMedicamentoDTO>\n"
      "   <coSolicitacaoFarmacia xsi:type=\"xsd:string\">4711</coSolicitacaoFarmacia>\n"
      "   <descMensagemErro xsi:type=\"xsd:string\">Autoriza&#xe7;&#xe3;o concedida"
      "</descMensagemErro>\n"
      "   <inAutorizacaoSolicitacao xsi:type=\"xsd:string\">00</inAutorizacaoSolicitacao>\n"
      "   <noPessoa xsi:type=\"xsd:string\">JOS&#xC9; DA SILVA</noPessoa>\n"
      "   <nuAutorizacao xsi:type=\"xsd:string\">20240000123</nuAutorizacao>\n"
      "  </multiRef>\n";
  // With count 3 the hrefs run 1, 2, 3 and the targets 3, 2, 1, so the first reference points at
  // the last element of the body. A reader that expects targets in the order of their references
  // would fail here.
  for (int i = count; i >= 1; --i) reply += medicine(i);
  return reply + " </soapenv:Body>\n</soapenv:Envelope>\n";
}

void BM_BareParse(benchmark::State& state) {
  // The text is built once, outside the timed loop, so its many string appends do not count.
  const std::string reply = java_reply(int(state.range(0)));
  for (auto _ : state) {
    xmlDoc* doc = xmlReadMemory(reply.data(), int(reply.size()), nullptr, nullptr, kOptions);
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(reply.size()));
}

void BM_ReadReply(benchmark::State& state) {
  const std::string reply = java_reply(int(state.range(0)));
  for (auto _ : state) {
    // Covers the parse, the resolving of the references and the making of the objects; the
    // difference from the bare parse at the same count is what the reader adds.
    auto object = quenlar::read_reply(reply, "", quenlar::kExecutarSolicitacao);
    benchmark::DoNotOptimize(object);
  }
  // Both benchmarks count the same input bytes for a given count, which makes their bytes per
  // second directly comparable.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(reply.size()));
}

// The sizes are a factor of ten apart, so a cost that grows faster than the reply shows as a time
// rising more than tenfold from one step to the next. A search through all the targets for each
// href would do that.
BENCHMARK(BM_BareParse)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadReply)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

// Expands to main. The registrations above are static objects, set up before main runs the
// benchmarks.
BENCHMARK_MAIN();
