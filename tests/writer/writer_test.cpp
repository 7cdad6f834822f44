/*
 * Builds sample requests, passes them to write_request and compares the returned text with
 * complete expected documents or with chosen fragments. Expected documents go through one path: a
 * readable body is squeezed by compact and set between head and kTail, while credentials, medicine
 * and phase1_request supply the input objects that those bodies mirror. Several tests also hand
 * the result to libxml2, so the text is judged by a parser as well as by comparison. A recurring
 * subject is the numbering behind id and href, which starts at 1 in each request and follows the
 * order in which objects are reached.
 */
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <clocale>
#include <memory>
#include <string>

#include "build_settings.h"
#include "service/fixed_point.h"
#include "service/request_writer.h"
#include "service/soap_errors.h"
#include "service/wsfarmaciapopular.h"
#include "tests/writer/scoped_env.h"

namespace quenlar {
namespace {

using testing_support::ScopedLocale;
using testing_support::ScopedTimeZone;

// The expected documents below are laid out one element a line; the wire has
// no white space between elements, so the layout is removed before comparing.
std::string compact(std::string_view laid_out) {
  // Only line breaks and the spaces that open a line are dropped. A space after the first other
  // character stays, so "\n  <in0 href=\"#1\"/>\n" becomes "<in0 href=\"#1\"/>" with the space
  // before href intact. Tabs and trailing spaces are kept, so the layouts must be indented with
  // spaces and have nothing after the last tag.
  std::string out;
  // Starting as true lets the very first line be indented too, even when no line break comes
  // before it.
  bool line_start = true;
  for (const char c : laid_out) {
    if (c == '\n') {
      line_start = true;
    } else if (!(line_start && c == ' ')) {
      line_start = false;
      out += c;
    }
  }
  return out;
}

// Declaration, envelope and Body, as every request starts.
std::string head() {
  // The line break after the XML declaration belongs to the expected text. The leading std::string
  // makes the additions below join strings.
  return std::string(
             "<?xml version=\"1.0\"?>\n"
             "<SOAP-ENV:Envelope"
             " xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
             " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
             " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
             " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">"
             "<SOAP-ENV:Body xmlns:NS1=\"") +
         settings::kServiceNamespace +
         "\" SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";
}

// Closes the two elements that head leaves open, in reverse order.
const char* const kTail = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// Only the body is compacted. Passing the whole document through compact would remove the line
// break that head expects after the declaration.
std::string document(std::string_view body) { return head() + compact(body) + kTail; }

// What the phases put into their requests.
constexpr const char* kBarcode = "7899095201484";

// These values appear again in kUsuario, so a change here must be repeated there or the four phase
// tests fail.
UsuarioFarmaciaDTO credentials() {
  UsuarioFarmaciaDTO user;
  user.usuarioFarmacia = "farmacia01";
  user.senhaFarmacia = "s3nh@F";
  user.usuarioVendedor = "55555555393";
  user.senhaVendedor = "v3nd";
  return user;
}

// Sets the barcode alone. The expected bodies rely on the rest keeping its initial value: numbers
// come out as 0 and texts as empty elements. Each call makes a new object, which matters because
// objects are numbered by identity.
std::shared_ptr<MedicamentoDTO> medicine() {
  auto m = std::make_shared<MedicamentoDTO>();
  m->coCodigoBarra = kBarcode;
  return m;
}

// Input for the phase 1 test, and also a fuller request for the repeat and locale tests. Its
// values are spelled out in the expected body of Phase1ExecutarSolicitacao.
SolicitacaoDTO phase1_request() {
  auto m = medicine();
  // Whole doubles are expected without a decimal part, so 30.0 is written as 30 and 1.0 as 1,
  // while 0.99 keeps its digits.
  m->qtSolicitada = 30.0;
  m->vlPrecoVenda = 0.99;
  m->qtPrescrita = 1.0;
  SolicitacaoDTO request;
  request.coSolicitacaoFarmacia = "123456";
  request.nuCnpj = "12345678000195";
  request.nuCpf = "55555555393";
  request.nuCrm = "12349";
  request.sgUfCrm = "MG";
  request.dtEmissaoReceita = std::make_shared<TXSDateTime>();
  {
    // The zone must be in force while set_local runs, because the expected text carries the offset
    // -03:00. The inner block ends the zone before the request is returned, so the later writing
    // happens outside it, and the expected text does not depend on the zone of the test machine.
    ScopedTimeZone zone("America/Sao_Paulo");
    request.dtEmissaoReceita->set_local({2021, 11, 9, 0, 0, 0, 0});
  }
  request.dnaEstacao = "DNA0123456789ABCDEF";
  request.arrMedicamentoDTO.push_back(m);
  return request;
}

// The fields stand in the order the writer emits them, which differs from the order of assignment
// in credentials. The line breaks at both ends vanish in compact, so the text can be spliced
// between an opening and a closing tag.
const char* const kUsuario = R"(
  <senhaFarmacia xsi:type="xsd:string">s3nh@F</senhaFarmacia>
  <senhaVendedor xsi:type="xsd:string">v3nd</senhaVendedor>
  <usuarioFarmacia xsi:type="xsd:string">farmacia01</usuarioFarmacia>
  <usuarioVendedor xsi:type="xsd:string">55555555393</usuarioVendedor>
)";

// Checks a document with an independent parser: well-formed, namespaces
// declared, the Body's first child the operation element.
void expect_well_formed(const std::string& doc) {
  // The context is kept in a variable of its own because the two flags checked below live in it,
  // not in the parsed document.
  std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> ctxt(xmlNewParserCtxt(),
                                                                    xmlFreeParserCtxt);
  // Without a recovery option, malformed text gives a null document. The options keep the parser
  // off the network and stop it from printing, so a problem shows up only through the checks
  // below.
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> parsed(
      xmlCtxtReadMemory(ctxt.get(), doc.data(), static_cast<int>(doc.size()), nullptr, nullptr,
                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      xmlFreeDoc);
  // A failed ASSERT leaves this helper only; the calling test carries on after the call.
  ASSERT_NE(parsed, nullptr);
  EXPECT_TRUE(ctxt->wellFormed);
  // Needs its own check, since an undeclared prefix is a namespace error and libxml2 can still
  // return a document for it.
  EXPECT_TRUE(ctxt->nsWellFormed);
}

// The numbers show that a date spends one although it is written inline: the request takes 1, its
// medicine 2, dtEmissaoReceita 3, and so the user gets 4. No element carries id 3.
TEST(RequestWriter, Phase1ExecutarSolicitacao) {
  // The request and the user outlive the call below, which receives plain pointers to them.
  const SolicitacaoDTO request = phase1_request();
  const UsuarioFarmaciaDTO user = credentials();
  // The raw text stops right after the user's opening tag so that kUsuario can be added. Wrapping
  // it in std::string makes the + a string concatenation, which two character pointers would not
  // allow.
  const std::string expected = document(std::string(R"(
<NS1:executarSolicitacao>
  <in0 href="#1"/>
  <in1 href="#4"/>
</NS1:executarSolicitacao>
<NS1:SolicitacaoDTO id="1" xsi:type="NS1:SolicitacaoDTO">
  <arrMedicamentoDTO xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="NS1:MedicamentoDTO[1]">
    <item href="#2"/>
  </arrMedicamentoDTO>
  <coSolicitacaoFarmacia xsi:type="xsd:string">123456</coSolicitacaoFarmacia>
  <dnaEstacao xsi:type="xsd:string">DNA0123456789ABCDEF</dnaEstacao>
  <dtEmissaoReceita xsi:type="xsd:dateTime">2021-11-09T00:00:00.000-03:00</dtEmissaoReceita>
  <nuCnpj xsi:type="xsd:string">12345678000195</nuCnpj>
  <nuCpf xsi:type="xsd:string">55555555393</nuCpf>
  <nuCrm xsi:type="xsd:string">12349</nuCrm>
  <sgUfCrm xsi:type="xsd:string">MG</sgUfCrm>
</NS1:SolicitacaoDTO>
<NS1:MedicamentoDTO id="2" xsi:type="NS1:MedicamentoDTO">
  <coCodigoBarra xsi:type="xsd:string">7899095201484</coCodigoBarra>
  <dsUnidApresentacao xsi:type="xsd:string"/>
  <inAutorizacaoEstorno xsi:type="xsd:string"/>
  <inAutorizacaoMedicamento xsi:type="xsd:string"/>
  <qtAutorizada xsi:type="xsd:double">0</qtAutorizada>
  <qtDevolvida xsi:type="xsd:double">0</qtDevolvida>
  <qtEstornada xsi:type="xsd:double">0</qtEstornada>
  <qtPrescrita xsi:type="xsd:double">1</qtPrescrita>
  <qtSolicitada xsi:type="xsd:double">30</qtSolicitada>
  <statusTransacao xsi:type="xsd:string"/>
  <vlPrecoSubsidiadoMS xsi:type="xsd:double">0</vlPrecoSubsidiadoMS>
  <vlPrecoSubsidiadoPaciente xsi:type="xsd:double">0</vlPrecoSubsidiadoPaciente>
  <vlPrecoSubsidiadoPacientePosEstorno xsi:type="xsd:double">0</vlPrecoSubsidiadoPacientePosEstorno>
  <vlPrecoVenda xsi:type="xsd:double">0.99</vlPrecoVenda>
  <vlrSubsidiadoMSPosEstorno xsi:type="xsd:double">0</vlrSubsidiadoMSPosEstorno>
  <vlrTotalVendaPosEstorno xsi:type="xsd:double">0</vlrTotalVendaPosEstorno>
</NS1:MedicamentoDTO>
<NS1:UsuarioFarmaciaDTO id="4" xsi:type="NS1:UsuarioFarmaciaDTO">)") +
                                        kUsuario + "</NS1:UsuarioFarmaciaDTO>");
  const std::string written = write_request(kExecutarSolicitacao, &request, &user);
  // A mismatch here does not end the test, so the parser's verdict on the same text is still
  // reported.
  EXPECT_EQ(written, expected);
  expect_well_formed(written);
}

// With no array and no date in the request, the user follows directly as number 2. descMensagem is
// left unset to show that an empty text is still written, as an empty element.
TEST(RequestWriter, Phase2ConfirmarAutorizacao) {
  ConfirmacaoDTO request;
  request.coSolicitacaoFarmacia = "123456";
  request.nuAutorizacao = "2021110900012345";
  request.nuCupomFiscal = "987654";
  const UsuarioFarmaciaDTO user = credentials();
  const std::string expected = document(std::string(R"(
<NS1:confirmarAutorizacao>
  <in0 href="#1"/>
  <in1 href="#2"/>
</NS1:confirmarAutorizacao>
<NS1:ConfirmacaoDTO id="1" xsi:type="NS1:ConfirmacaoDTO">
  <coSolicitacaoFarmacia xsi:type="xsd:string">123456</coSolicitacaoFarmacia>
  <descMensagem xsi:type="xsd:string"/>
  <nuAutorizacao xsi:type="xsd:string">2021110900012345</nuAutorizacao>
  <nuCupomFiscal xsi:type="xsd:string">987654</nuCupomFiscal>
</NS1:ConfirmacaoDTO>
<NS1:UsuarioFarmaciaDTO id="2" xsi:type="NS1:UsuarioFarmaciaDTO">)") +
                                        kUsuario + "</NS1:UsuarioFarmaciaDTO>");
  const std::string written = write_request(kConfirmarAutorizacao, &request, &user);
  EXPECT_EQ(written, expected);
  expect_well_formed(written);
}

// This request has a medicine but no date, so the numbers run 1, 2, 3 without the gap seen in
// phase 1.
TEST(RequestWriter, Phase3ConfirmarRecebimento) {
  auto m = medicine();
  // The granted values as the run state keeps them, in ten-thousandths.
  m->qtAutorizada = from_fixed_point(300000);
  // 125000 ten-thousandths are 12.5, and the expected text has no trailing zeros.
  m->vlPrecoSubsidiadoMS = from_fixed_point(125000);
  // 312 ten-thousandths are 0.0312, a value that uses all four decimal places and must appear in
  // plain notation, not rounded to cents.
  m->vlPrecoSubsidiadoPaciente = from_fixed_point(312);
  RecebimentoDTO request;
  request.arrMedicamentoDTO.push_back(m);
  request.nuAutorizacao = "2021110900012345";
  request.nuCupomFiscal = "987654";
  const UsuarioFarmaciaDTO user = credentials();
  const std::string expected = document(std::string(R"(
<NS1:confirmarRecebimento>
  <in0 href="#1"/>
  <in1 href="#3"/>
</NS1:confirmarRecebimento>
<NS1:RecebimentoDTO id="1" xsi:type="NS1:RecebimentoDTO">
  <arrMedicamentoDTO xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="NS1:MedicamentoDTO[1]">
    <item href="#2"/>
  </arrMedicamentoDTO>
  <nuAutorizacao xsi:type="xsd:string">2021110900012345</nuAutorizacao>
  <nuCupomFiscal xsi:type="xsd:string">987654</nuCupomFiscal>
</NS1:RecebimentoDTO>
<NS1:MedicamentoDTO id="2" xsi:type="NS1:MedicamentoDTO">
  <coCodigoBarra xsi:type="xsd:string">7899095201484</coCodigoBarra>
  <dsUnidApresentacao xsi:type="xsd:string"/>
  <inAutorizacaoEstorno xsi:type="xsd:string"/>
  <inAutorizacaoMedicamento xsi:type="xsd:string"/>
  <qtAutorizada xsi:type="xsd:double">30</qtAutorizada>
  <qtDevolvida xsi:type="xsd:double">0</qtDevolvida>
  <qtEstornada xsi:type="xsd:double">0</qtEstornada>
  <qtPrescrita xsi:type="xsd:double">0</qtPrescrita>
  <qtSolicitada xsi:type="xsd:double">0</qtSolicitada>
  <statusTransacao xsi:type="xsd:string"/>
  <vlPrecoSubsidiadoMS xsi:type="xsd:double">12.5</vlPrecoSubsidiadoMS>
  <vlPrecoSubsidiadoPaciente xsi:type="xsd:double">0.0312</vlPrecoSubsidiadoPaciente>
  <vlPrecoSubsidiadoPacientePosEstorno xsi:type="xsd:double">0</vlPrecoSubsidiadoPacientePosEstorno>
  <vlPrecoVenda xsi:type="xsd:double">0</vlPrecoVenda>
  <vlrSubsidiadoMSPosEstorno xsi:type="xsd:double">0</vlrSubsidiadoMSPosEstorno>
  <vlrTotalVendaPosEstorno xsi:type="xsd:double">0</vlrTotalVendaPosEstorno>
</NS1:MedicamentoDTO>
<NS1:UsuarioFarmaciaDTO id="3" xsi:type="NS1:UsuarioFarmaciaDTO">)") +
                                        kUsuario + "</NS1:UsuarioFarmaciaDTO>");
  const std::string written = write_request(kConfirmarRecebimento, &request, &user);
  EXPECT_EQ(written, expected);
  expect_well_formed(written);
}

// The returned quantity is the only number set on the medicine, so a value written under the wrong
// field name would show against the zeros around it.
TEST(RequestWriter, Phase4ExecutarEstorno) {
  auto m = medicine();
  m->qtDevolvida = 30.0;
  EstornoDTO request;
  request.arrMedicamentoDTO.push_back(m);
  request.nuAutorizacao = "2021110900012345";
  request.nuCnpj = "12345678000195";
  const UsuarioFarmaciaDTO user = credentials();
  const std::string expected = document(std::string(R"(
<NS1:executarEstorno>
  <in0 href="#1"/>
  <in1 href="#3"/>
</NS1:executarEstorno>
<NS1:EstornoDTO id="1" xsi:type="NS1:EstornoDTO">
  <arrMedicamentoDTO xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="NS1:MedicamentoDTO[1]">
    <item href="#2"/>
  </arrMedicamentoDTO>
  <nuAutorizacao xsi:type="xsd:string">2021110900012345</nuAutorizacao>
  <nuCnpj xsi:type="xsd:string">12345678000195</nuCnpj>
</NS1:EstornoDTO>
<NS1:MedicamentoDTO id="2" xsi:type="NS1:MedicamentoDTO">
  <coCodigoBarra xsi:type="xsd:string">7899095201484</coCodigoBarra>
  <dsUnidApresentacao xsi:type="xsd:string"/>
  <inAutorizacaoEstorno xsi:type="xsd:string"/>
  <inAutorizacaoMedicamento xsi:type="xsd:string"/>
  <qtAutorizada xsi:type="xsd:double">0</qtAutorizada>
  <qtDevolvida xsi:type="xsd:double">30</qtDevolvida>
  <qtEstornada xsi:type="xsd:double">0</qtEstornada>
  <qtPrescrita xsi:type="xsd:double">0</qtPrescrita>
  <qtSolicitada xsi:type="xsd:double">0</qtSolicitada>
  <statusTransacao xsi:type="xsd:string"/>
  <vlPrecoSubsidiadoMS xsi:type="xsd:double">0</vlPrecoSubsidiadoMS>
  <vlPrecoSubsidiadoPaciente xsi:type="xsd:double">0</vlPrecoSubsidiadoPaciente>
  <vlPrecoSubsidiadoPacientePosEstorno xsi:type="xsd:double">0</vlPrecoSubsidiadoPacientePosEstorno>
  <vlPrecoVenda xsi:type="xsd:double">0</vlPrecoVenda>
  <vlrSubsidiadoMSPosEstorno xsi:type="xsd:double">0</vlrSubsidiadoMSPosEstorno>
  <vlrTotalVendaPosEstorno xsi:type="xsd:double">0</vlrTotalVendaPosEstorno>
</NS1:MedicamentoDTO>
<NS1:UsuarioFarmaciaDTO id="3" xsi:type="NS1:UsuarioFarmaciaDTO">)") +
                                        kUsuario + "</NS1:UsuarioFarmaciaDTO>");
  const std::string written = write_request(kExecutarEstorno, &request, &user);
  EXPECT_EQ(written, expected);
  expect_well_formed(written);
}

// Covers what the phase requests leave out: a negative integer, a null date beside a date that
// exists but was never set, and a null second parameter.
TEST(RequestWriter, SearchRequestWritesIntegersAndNilDates) {
  PesquisaDTO request;
  // The object is left as constructed and is expected as 0001-01-01T00:00:00, with neither
  // fraction nor offset, unlike the date set in phase1_request. dataFim stays null and is expected
  // as nil instead.
  request.dataInicio = std::make_shared<TXSDateTime>();
  request.nuCnpj = "12345678000195";
  request.numeroPagina = -7;
  const std::string expected = document(R"(
<NS1:pesquisarAutorizacoes>
  <in0 href="#1"/>
  <in1 xsi:nil="true"/>
</NS1:pesquisarAutorizacoes>
<NS1:PesquisaDTO id="1" xsi:type="NS1:PesquisaDTO">
  <dataFim xsi:nil="true"/>
  <dataInicio xsi:type="xsd:dateTime">0001-01-01T00:00:00</dataInicio>
  <nuCnpj xsi:type="xsd:string">12345678000195</nuCnpj>
  <nuCnpjMatriz xsi:type="xsd:string"/>
  <numeroPagina xsi:type="xsd:int">-7</numeroPagina>
  <statusTransacao xsi:type="xsd:string"/>
</NS1:PesquisaDTO>)");
  EXPECT_EQ(write_request(kPesquisarAutorizacoes, &request, nullptr), expected);
}

// The numbering and nil rules, shown on a short request each.
TEST(RequestWriter, EmptyArrayAndNilDateSpendNoNumber) {
  // Nothing is filled in: the array is empty and the date pointer is null. The user must then be
  // number 2, where the filled request of phase 1 pushes it to 4.
  SolicitacaoDTO request;
  const UsuarioFarmaciaDTO user;
  const std::string written = write_request(kExecutarSolicitacao, &request, &user);
  // The search text runs on into the next field, which proves that the empty array closes itself
  // and has nothing after it.
  EXPECT_NE(written.find("<arrMedicamentoDTO xsi:type=\"SOAP-ENC:Array\" "
                         "SOAP-ENC:arrayType=\"NS1:MedicamentoDTO[0]\"/>"
                         "<coSolicitacaoFarmacia xsi:type=\"xsd:string\"/>"),
            std::string::npos);
  EXPECT_NE(written.find("<dtEmissaoReceita xsi:nil=\"true\"/>"), std::string::npos);
  EXPECT_NE(written.find("<in0 href=\"#1\"/><in1 href=\"#2\"/>"), std::string::npos);
  // The missing closing bracket is deliberate in effect: it matches an item with href as well as
  // one with nil.
  EXPECT_EQ(written.find("<item"), std::string::npos);
  expect_well_formed(written);
}

TEST(RequestWriter, NilParameters) {
  // Two null parameters leave the operation element alone in the Body, with no object after it.
  const std::string expected = document(R"(
<NS1:confirmarAutorizacao>
  <in0 xsi:nil="true"/>
  <in1 xsi:nil="true"/>
</NS1:confirmarAutorizacao>)");
  EXPECT_EQ(write_request(kConfirmarAutorizacao, nullptr, nullptr), expected);

  // A null first parameter spends no number, so the user in second place gets 1.
  const UsuarioFarmaciaDTO user;
  const std::string written = write_request(kConfirmarAutorizacao, nullptr, &user);
  EXPECT_NE(written.find("<in0 xsi:nil=\"true\"/><in1 href=\"#1\"/>"), std::string::npos);
}

// Sharing is decided by object identity: both outer entries hold the same pointer and must refer
// to the same number.
TEST(RequestWriter, ObjectReferredTwiceIsWrittenOnce) {
  auto shared = medicine();
  EstornoDTO request;
  // The null in the middle still counts towards the array length, giving [3], and is written as a
  // nil item in its own position.
  request.arrMedicamentoDTO = {shared, nullptr, shared};
  const UsuarioFarmaciaDTO user;
  const std::string written = write_request(kExecutarEstorno, &request, &user);
  EXPECT_NE(written.find("SOAP-ENC:arrayType=\"NS1:MedicamentoDTO[3]\">"
                         "<item href=\"#2\"/><item xsi:nil=\"true\"/><item href=\"#2\"/>"
                         "</arrMedicamentoDTO>"),
            std::string::npos);
  // The first and last match coincide when the element opens just once. The leading bracket and
  // trailing space keep closing tags, xsi:type values and the array type out of the search.
  EXPECT_EQ(written.find("<NS1:MedicamentoDTO "), written.rfind("<NS1:MedicamentoDTO "));
  // The user gets 3, so neither the null entry nor the second mention of the medicine spent a
  // number.
  EXPECT_NE(written.find("<in1 href=\"#3\"/>"), std::string::npos);
  EXPECT_NE(written.find("<NS1:UsuarioFarmaciaDTO id=\"3\""), std::string::npos);
}

TEST(RequestWriter, NestedObjectsFollowTheOrderTheirWritingBegan) {
  // A search reply written as a parameter: its item, then the item's
  // medicine, both after the object that holds them.
  auto item = std::make_shared<ItemPesquisaDTO>();
  // This date is there to spend a number after the medicine, which the count at the end of the
  // test depends on.
  item->dtAutorizacao = std::make_shared<TXSDateTime>();
  item->arrMedicamentoDTO.push_back(medicine());
  RetornoPesquisaDTO reply;
  reply.arrItemPesquisaDTO.push_back(item);
  reply.dataFim = std::make_shared<TXSDateTime>();
  // Passing the same object twice makes both parameters refer to #1 and adds no number of its own.
  const std::string written = write_request(kPesquisarAutorizacoes, &reply, &reply);
  const std::size_t retorno = written.find("<NS1:RetornoPesquisaDTO id=\"1\"");
  const std::size_t array =
      written.find("arrayType=\"NS1:ItemPesquisaDTO[1]\"><item href=\"#2\"/>");
  const std::size_t pesquisa = written.find("<NS1:ItemPesquisaDTO id=\"2\"");
  // Number 3 shows that the item's contents are numbered before the reply's remaining fields. Had
  // dataFim been counted first, the medicine would have been pushed to 4.
  const std::size_t medicamento = written.find("<NS1:MedicamentoDTO id=\"3\"");
  // All four positions must be found before they are compared: npos is the largest std::size_t, so
  // a missing element could otherwise pass as coming later.
  ASSERT_NE(retorno, std::string::npos);
  ASSERT_NE(array, std::string::npos);
  ASSERT_NE(pesquisa, std::string::npos);
  ASSERT_NE(medicamento, std::string::npos);
  EXPECT_LT(retorno, pesquisa);
  EXPECT_LT(pesquisa, medicamento);
  // The item's date spends 4, the reply's own date 5.
  EXPECT_NE(written.find("<in0 href=\"#1\"/><in1 href=\"#1\"/>"), std::string::npos);
  // The date uses up 4 without becoming an element with an id.
  EXPECT_EQ(written.find("id=\"4\""), std::string::npos);
  expect_well_formed(written);
  const UsuarioFarmaciaDTO user;
  // A new object as second parameter makes the hidden numbers visible: reply 1, item 2, medicine 3
  // and the two dates 4 and 5 leave 6 for the user.
  const std::string next = write_request(kPesquisarAutorizacoes, &reply, &user);
  EXPECT_NE(next.find("<in1 href=\"#6\"/>"), std::string::npos);
}

TEST(RequestWriter, TwoRequestsInARowStartAfresh) {
  const SolicitacaoDTO request = phase1_request();
  const UsuarioFarmaciaDTO user = credentials();
  // Writing the same objects twice must give identical text, so no numbers or marks may survive
  // from one call to the next.
  const std::string first = write_request(kExecutarSolicitacao, &request, &user);
  const std::string second = write_request(kExecutarSolicitacao, &request, &user);
  EXPECT_EQ(first, second);
  ConfirmacaoDTO confirmation;
  const std::string other = write_request(kConfirmarAutorizacao, &confirmation, &user);
  // A match of rfind at position 0 means the text starts with head().
  EXPECT_EQ(other.rfind(head(), 0), 0u);
  // The earlier requests counted up to 4, yet this one begins again at 1.
  EXPECT_NE(other.find("<in0 href=\"#1\"/><in1 href=\"#2\"/>"), std::string::npos);
}

TEST(RequestWriter, CommaDecimalLocaleStillWritesAPoint) {
  const SolicitacaoDTO request = phase1_request();
  const UsuarioFarmaciaDTO user = credentials();
  // The reference text is taken before the locale changes, so the last comparison covers the whole
  // request, not just the price.
  const std::string before = write_request(kExecutarSolicitacao, &request, &user);
  ScopedLocale locale(LC_ALL, testing_support::kCommaDecimalLocale);
  // install-deps.sh makes the locale: without it the guard would prove nothing.
  ASSERT_TRUE(locale.ok()) << testing_support::kCommaDecimalLocale << " is not installed";
  // Setting the locale successfully is not enough; the test means something only if the runtime
  // now really uses a comma.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",") << "the C runtime kept its decimal point";
  const std::string written = write_request(kExecutarSolicitacao, &request, &user);
  // Names the price explicitly so that a comma in it is reported directly, before the comparison
  // of the full text.
  EXPECT_NE(written.find("<vlPrecoVenda xsi:type=\"xsd:double\">0.99</vlPrecoVenda>"),
            std::string::npos);
  EXPECT_EQ(written, before);
}

TEST(RequestWriter, EscapedTextsReadBackUnchanged) {
  UsuarioFarmaciaDTO user;
  // Mixes the characters that need escaping in text with quotes, which are expected unescaped, and
  // with the sequence ]]>, which XML does not allow literally in text.
  user.senhaFarmacia = "a&b<c>d\"e'f]]>g";
  // A parser turns a raw carriage return and line feed into a single line feed. The text can read
  // back unchanged only if the carriage return is written as a character reference.
  user.senhaVendedor = "linha 1\r\nlinha 2\tfim";
  user.usuarioFarmacia = "Farmácia São João ✓";
  const std::string written = write_request(kConfirmarAutorizacao, nullptr, &user);
  EXPECT_NE(
      written.find(
          "<senhaFarmacia xsi:type=\"xsd:string\">a&amp;b&lt;c&gt;d\"e'f]]&gt;g</senhaFarmacia>"),
      std::string::npos);
  // Letters outside ASCII must appear as they are, not as character references.
  EXPECT_NE(written.find("Farmácia São João ✓"), std::string::npos);

  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> parsed(
      xmlReadMemory(written.data(), static_cast<int>(written.size()), nullptr, nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      xmlFreeDoc);
  ASSERT_NE(parsed, nullptr);
  // Walks by position: the root's first child is the Body, whose first child is the operation and
  // whose second is the user object. This works because no white space stands between elements;
  // otherwise text nodes would shift the steps.
  xmlNode* body = xmlDocGetRootElement(parsed.get())->children;
  xmlNode* object = body->children->next;
  ASSERT_NE(object, nullptr);
  // Listed in the order the fields are written, not the order of assignment above. The last entry
  // is usuarioVendedor, which was left unset.
  const std::string expected[] = {user.senhaFarmacia, user.senhaVendedor, user.usuarioFarmacia, ""};
  int index = 0;
  for (xmlNode* field = object->children; field != nullptr; field = field->next, ++index) {
    // xmlNodeGetContent returns a newly allocated string that the caller must release with
    // xmlFree.
    std::unique_ptr<xmlChar, decltype(xmlFree)> content(xmlNodeGetContent(field), xmlFree);
    // The right side is a std::string, so this compares the characters and not the pointers.
    EXPECT_EQ(reinterpret_cast<const char*>(content.get()), expected[index]) << index;
  }
  // Guards against a loop that checked too few fields, or none at all.
  EXPECT_EQ(index, 4);
}

// A data class that was never registered.
class UnregisteredDTO : public TRemotable {
 public:
  // Hands out the class name and field table for an object known only through its base class.
  const ClassInfo& class_info() const override;
  std::string texto;
};
// Ties the member to the element name it would be written under.
constexpr FieldInfo kUnregisteredFields[] = {field<&UnregisteredDTO::texto>("texto")};
// Describing the class here does not register it, which is the state the test needs. The name
// given is the one that the error message must repeat.
const ClassInfo kUnregisteredDTO{"UnregisteredDTO", nullptr, kUnregisteredFields, nullptr, nullptr};
const ClassInfo& UnregisteredDTO::class_info() const { return kUnregisteredDTO; }

TEST(RequestWriter, UnregisteredClassFails) {
  const UnregisteredDTO object;
  const UsuarioFarmaciaDTO user;
  // The exception is caught by hand because the message is checked as well as the type. An
  // exception of another type would escape and fail the test.
  try {
    // The first parameter is of a class that other tests write successfully, so the error must
    // come from the second.
    write_request(kConfirmarAutorizacao, &user, &object);
    // Reached only if write_request returns normally, which would otherwise let the test pass
    // without checking anything.
    FAIL() << "no error";
  } catch (const ESOAPError& e) {
    EXPECT_STREQ(e.what(), "Remotable Type UnregisteredDTO not registered");
  }
}

}  // namespace
}  // namespace quenlar
