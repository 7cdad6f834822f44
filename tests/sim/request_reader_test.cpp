#include "sim/request_reader.h"

#include <gtest/gtest.h>

#include "build_settings.h"
#include "tests/sim/client_requests.h"

namespace quenlar::sim {
namespace {

using namespace testing;

SoapRequest read(std::string_view doc) { return read_request(doc, settings::kServiceNamespace); }

std::string replaced(std::string doc, std::string_view from, std::string_view to) {
  const auto at = doc.find(from);
  EXPECT_NE(at, std::string::npos) << "the document holds no " << from;
  if (at != std::string::npos) doc.replace(at, from.size(), to);
  return doc;
}

std::string replaced_all(std::string doc, std::string_view from, std::string_view to) {
  for (auto at = doc.find(from); at != std::string::npos; at = doc.find(from, at + to.size())) {
    doc.replace(at, from.size(), to);
  }
  return doc;
}

Solicitacao sample() {
  Solicitacao s;
  s.dna = "GBAS1-DNA";
  s.login.senha_farmacia = "segredo-1";
  return s;
}

TEST(RequestReader, ReadsThePhaseOneRequestAsTheClientWritesIt) {
  const SoapRequest r = read(executar_solicitacao(sample()));
  ASSERT_NE(r.operation, nullptr);
  EXPECT_EQ(r.operation->name, "executarSolicitacao");
  EXPECT_EQ(r.in0.class_name(), "SolicitacaoDTO");
  EXPECT_EQ(r.in0.text("coSolicitacaoFarmacia"), "4711");
  EXPECT_EQ(r.in0.text("dnaEstacao"), "GBAS1-DNA");
  EXPECT_EQ(r.in0.date_time("dtEmissaoReceita"), "2026-12-16T00:00:00.000-03:00");
  EXPECT_EQ(r.in0.text("nuCnpj"), kDemoCnpj);
  EXPECT_EQ(r.in0.text("nuCpf"), kPatientCpf);
  EXPECT_EQ(r.in0.text("nuCrm"), "12349");
  EXPECT_EQ(r.in0.text("sgUfCrm"), "MG");
  ASSERT_EQ(r.in0.array("arrMedicamentoDTO").size(), 1u);
  const Dto& m = r.in0.array("arrMedicamentoDTO")[0];
  EXPECT_EQ(m.text("coCodigoBarra"), kBarcode);
  EXPECT_EQ(m.number("qtSolicitada"), 30.0);
  EXPECT_EQ(m.number("vlPrecoVenda"), 0.99);
  EXPECT_EQ(m.number("qtPrescrita"), 1.0);
  EXPECT_EQ(r.in1.class_name(), "UsuarioFarmaciaDTO");
  EXPECT_EQ(r.in1.text("senhaFarmacia"), "segredo-1");
  EXPECT_EQ(r.in1.text("usuarioVendedor"), "12345678909");
}

TEST(RequestReader, ReadsTheOtherRequestsOfTheClient) {
  const Medicine granted{.qt_autorizada = "30", .vl_ms = "7.5", .vl_paciente = "22.2"};
  struct Case {
    std::string doc;
    std::string_view operation;
    std::string_view in0_class;
  };
  const Case cases[] = {
      {confirmar_autorizacao("4711", "123", "88"), "confirmarAutorizacao", "ConfirmacaoDTO"},
      {confirmar_recebimento("123", "88", granted), "confirmarRecebimento", "RecebimentoDTO"},
      {executar_estorno("123", kDemoCnpj), "executarEstorno", "EstornoDTO"},
      {pesquisar_autorizacoes(kDemoCnpj), "pesquisarAutorizacoes", "PesquisaDTO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    const SoapRequest r = read(c.doc);
    EXPECT_EQ(r.operation->name, c.operation);
    EXPECT_EQ(r.in0.class_name(), c.in0_class);
    EXPECT_EQ(r.in1.text("usuarioFarmacia"), "farmacia.demo");
  }
  const SoapRequest receipt = read(confirmar_recebimento("123", "88", granted));
  EXPECT_EQ(receipt.in0.array("arrMedicamentoDTO")[0].number("vlPrecoSubsidiadoMS"), 7.5);
  const SoapRequest search = read(pesquisar_autorizacoes(kDemoCnpj));
  EXPECT_EQ(search.in0.date_time("dataFim"), std::nullopt);
  EXPECT_EQ(search.in0.integer("numeroPagina"), 1);
}

// What another, equally correct, client may write differently.
TEST(RequestReader, AcceptsOtherPrefixesAndLayout) {
  const std::string doc = executar_solicitacao(sample());
  const std::string variants[] = {
      replaced_all(doc, "NS1", "ns9"),
      replaced_all(replaced_all(doc, "xsd:", "s:"), "xmlns:xsd", "xmlns:s"),
      replaced_all(doc, "><", ">\n  <"),
      replaced(doc, "<dsUnidApresentacao xsi:type=\"xsd:string\"/>",
               "<dsUnidApresentacao xsi:type=\"xsd:string\"></dsUnidApresentacao>"),
      replaced(doc, "<?xml version=\"1.0\"?>\n", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"),
      replaced(doc, "<SOAP-ENV:Body", "<SOAP-ENV:Header/><SOAP-ENV:Body"),
  };
  for (const std::string& variant : variants) {
    EXPECT_NO_THROW(read(variant)) << variant;
  }
}

const std::string kParams = "<in0 href=\"#1\"/><in1 href=\"#4\"/>";
const std::string kCall = "<NS1:executarSolicitacao>" + kParams + "</NS1:executarSolicitacao>";

struct Malformed {
  const char* what;
  std::string from;  // replaced, first occurrence, in the phase-1 request
  std::string to;
  std::string_view message;  // part of the fault string
  std::string_view code = kFaultClient;
};

TEST(RequestReader, RefusesWhatIsNotExactlyARequestOfTheService) {
  const Malformed cases[] = {
      // The document and the envelope
      {"a DTD", "<?xml version=\"1.0\"?>",
       "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"b\">]>", "document type declaration"},
      {"SOAP 1.2", "http://schemas.xmlsoap.org/soap/envelope/",
       "http://www.w3.org/2003/05/soap-envelope", "SOAP 1.1 envelope namespace",
       kFaultVersionMismatch},
      {"a header to understand", "<SOAP-ENV:Body",
       "<SOAP-ENV:Header><h SOAP-ENV:mustUnderstand=\"1\"/></SOAP-ENV:Header><SOAP-ENV:Body",
       "is not understood", kFaultMustUnderstand},
      {"no encodingStyle", " SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"",
       "", "no encodingStyle"},
      {"another encodingStyle",
       "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"",
       "SOAP-ENV:encodingStyle=\"http://example.org/enc\"", "not the SOAP 1.1 encoding"},
      // The operation and its parameters
      {"an unqualified operation", kCall,
       "<executarSolicitacao>" + kParams + "</executarSolicitacao>",
       "not in the service namespace"},
      {"an unknown operation", kCall, "<NS1:executarVenda>" + kParams + "</NS1:executarVenda>",
       "No such operation 'executarVenda'"},
      {"a typed parameter", "<in0 href=\"#1\"/>",
       "<in0 href=\"#1\" xsi:type=\"NS1:SolicitacaoDTO\"/>", "unexpected attribute xsi:type"},
      {"parameters swapped", "<in0 href=\"#1\"/><in1 href=\"#4\"/>",
       "<in1 href=\"#4\"/><in0 href=\"#1\"/>", "exactly the parameters <in0> and <in1>"},
      {"an href to nothing", "<in1 href=\"#4\"/>", "<in1 href=\"#9\"/>", "refers to no element"},
      {"an href without #", "<in1 href=\"#4\"/>", "<in1 href=\"4\"/>", "not of the form #id"},
      {"text between elements", "<in0 href=\"#1\"/>", "<in0 href=\"#1\"/>junk",
       "holds content other than elements"},
      // The objects
      {"another class", "id=\"1\" xsi:type=\"NS1:SolicitacaoDTO\"",
       "id=\"1\" xsi:type=\"NS1:ConfirmacaoDTO\"", "expected the service's SolicitacaoDTO"},
      {"a class in another namespace", "id=\"1\" xsi:type=\"NS1:SolicitacaoDTO\"",
       "id=\"1\" xsi:type=\"xsd:SolicitacaoDTO\"", "expected the service's SolicitacaoDTO"},
      {"an undeclared prefix", "id=\"1\" xsi:type=\"NS1:SolicitacaoDTO\"",
       "id=\"1\" xsi:type=\"NS7:SolicitacaoDTO\"", "prefix 'NS7'"},
      {"an object without type", " xsi:type=\"NS1:UsuarioFarmaciaDTO\"", "", "has no xsi:type"},
      {"two objects with one id", "id=\"2\" xsi:type=\"NS1:MedicamentoDTO\"",
       "id=\"1\" xsi:type=\"NS1:MedicamentoDTO\"", "Two Body elements carry the id \"1\""},
      {"an object nobody refers to", "</SOAP-ENV:Body>",
       "<NS1:MedicamentoDTO id=\"9\" xsi:type=\"NS1:MedicamentoDTO\"/></SOAP-ENV:Body>",
       "with id \"9\" is not referred to"},
      {"a Body element without id", "</SOAP-ENV:Body>", "<x/></SOAP-ENV:Body>", "carries no id"},
      // The fields
      {"a wrong field type", "<nuCpf xsi:type=\"xsd:string\">", "<nuCpf xsi:type=\"xsd:int\">",
       "field <nuCpf> has xsi:type xsd:int; expected xsd:string"},
      {"an untyped field", "<nuCpf xsi:type=\"xsd:string\">", "<nuCpf>",
       "field <nuCpf> has no xsi:type"},
      {"a missing field", "<nuCrm xsi:type=\"xsd:string\">12349</nuCrm>", "",
       "field <nuCrm> is missing"},
      {"fields out of order",
       "<nuCnpj xsi:type=\"xsd:string\">11222333000181</nuCnpj>"
       "<nuCpf xsi:type=\"xsd:string\">55555555393</nuCpf>",
       "<nuCpf xsi:type=\"xsd:string\">55555555393</nuCpf>"
       "<nuCnpj xsi:type=\"xsd:string\">11222333000181</nuCnpj>",
       "field <nuCnpj> is out of order"},
      {"a qualified field", "<nuCrm xsi:type=\"xsd:string\">12349</nuCrm>",
       "<NS1:nuCrm xsi:type=\"xsd:string\">12349</NS1:nuCrm>",
       "field <nuCrm> is out of order or qualified"},
      {"an extra field", "</NS1:SolicitacaoDTO>",
       "<extra xsi:type=\"xsd:string\"></extra></NS1:SolicitacaoDTO>",
       "unexpected element <extra>"},
      {"markup in a text", "<nuCrm xsi:type=\"xsd:string\">12349</nuCrm>",
       "<nuCrm xsi:type=\"xsd:string\"><b>12349</b></nuCrm>", "must hold text only"},
      {"a nil text", "<nuCrm xsi:type=\"xsd:string\">",
       "<nuCrm xsi:type=\"xsd:string\" xsi:nil=\"true\">", "unexpected attribute xsi:nil"},
      {"a decimal comma", ">0.99<", ">0,99<", "'0,99' is not a valid xsd:double"},
      {"an empty double", ">0.99<", "><", "'' is not a valid xsd:double"},
      {"a double with blanks", ">0.99<", "> 0.99<", "' 0.99' is not a valid xsd:double"},
      {"a date as the client shows it", "2026-12-16T00:00:00.000-03:00", "16/12/2026",
       "'16/12/2026' is not a valid xsd:dateTime"},
      {"the thirtieth of February", "2026-12-16T00", "2026-02-30T00",
       "is not a valid xsd:dateTime"},
      {"a date-time typed as text", "<dtEmissaoReceita xsi:type=\"xsd:dateTime\">",
       "<dtEmissaoReceita xsi:type=\"xsd:string\">", "expected xsd:dateTime"},
      // The medicine array
      {"an arrayType with another size", "NS1:MedicamentoDTO[1]", "NS1:MedicamentoDTO[2]",
       "does not match its 1 item(s)"},
      {"an arrayType of another class", "NS1:MedicamentoDTO[1]", "NS1:SolicitacaoDTO[1]",
       "does not name the service's MedicamentoDTO"},
      {"an arrayType without size", "NS1:MedicamentoDTO[1]", "NS1:MedicamentoDTO",
       "is not of the form type[n]"},
      {"an array of another type", "xsi:type=\"SOAP-ENC:Array\"",
       "xsi:type=\"NS1:ArrayOfMedicamentoDTO\"", "expected SOAP-ENC:Array"},
      {"an item that refers to the credentials", "<item href=\"#2\"/>", "<item href=\"#4\"/>",
       "expected the service's MedicamentoDTO"},
      {"an inline item", "<item href=\"#2\"/>", "<item xsi:type=\"NS1:MedicamentoDTO\"/>",
       "unexpected attribute xsi:type"},
  };
  const std::string doc = executar_solicitacao(sample());
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bad = replaced(doc, c.from, c.to);
    try {
      read(bad);
      ADD_FAILURE() << "read without error";
    } catch (const RequestError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_EQ(e.fault_code(), c.code);
    }
  }
}

TEST(RequestReader, RefusesWhatIsNoXml) {
  const std::string doc = executar_solicitacao(sample());
  for (const std::string& bad :
       {std::string(), std::string("garbage"), doc.substr(0, doc.size() / 2),
        std::string("<html><body>Hi</body></html>")}) {
    EXPECT_THROW(read(bad), RequestError) << bad;
  }
}

TEST(RequestReader, NeverQuotesATextFieldInItsError) {
  const std::string bad =
      replaced(executar_solicitacao(sample()), "<senhaFarmacia xsi:type=\"xsd:string\">",
               "<senhaFarmacia xsi:type=\"xsd:double\">");
  try {
    read(bad);
    FAIL() << "read without error";
  } catch (const RequestError& e) {
    EXPECT_EQ(std::string(e.what()).find("segredo"), std::string::npos) << e.what();
  }
}

TEST(XsdDateTime, AcceptsTheLexicalFormOnly) {
  for (const char* good :
       {"2026-12-16T00:00:00.000-03:00", "2026-12-16T10:20:30Z", "2024-02-29T23:59:59",
        "2026-12-16T00:00:00.5+05:30", "-0044-03-15T12:00:00", "2026-12-16T24:00:00"}) {
    EXPECT_TRUE(is_xsd_date_time(good)) << good;
  }
  for (const char* bad : {"", "2026-12-16", "2026-13-01T00:00:00", "2025-02-29T00:00:00",
                          "2026-12-16T25:00:00", "2026-12-16T00:60:00", "2026-12-16T00:00:00.",
                          "2026-12-16T00:00:00+3:00", "2026-12-16T00:00:00+15:00",
                          "2026-12-16 00:00:00", "26-12-16T00:00:00", "2026-12-16T24:00:01"}) {
    EXPECT_FALSE(is_xsd_date_time(bad)) << bad;
  }
}

}  // namespace
}  // namespace quenlar::sim
