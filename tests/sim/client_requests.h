// Request documents written by hand in exactly the form the client sends: the
// declaration on a line of its own, the envelope with its four declarations,
// "NS1" on the Body, the operation element with in0 and in1 referring to
// top-level objects, every field typed and in order, empty texts as
// empty-element tags.
#pragma once

#include <string>
#include <string_view>

#include "build_settings.h"

namespace quenlar::sim::testing {

// Both identifiers end in check digits that agree with the modulo 11 rule, 81 for the CNPJ and 93
// for the CPF, so a replacement should be computed and not just typed.
inline constexpr std::string_view kDemoCnpj = "11222333000181";
inline constexpr std::string_view kPatientCpf = "55555555393";
inline constexpr std::string_view kBarcode = "7899095201484";  // reference 0.25 a unit

// A default Login is the one the contract test expects to be accepted. A test of a refusal
// overrides a single field and leaves the rest.
struct Login {
  std::string farmacia = "farmacia.demo";
  std::string senha_farmacia = "demo-farmacia";
  std::string vendedor = "12345678909";
  std::string senha_vendedor = "demo-vendedor";
};

// Replaces every "{key}" in text.
inline std::string fill(std::string text, std::string_view key, std::string_view value) {
  // The braces keep a key from matching ordinary text: "id" finds "{id}" but not the attribute
  // name id.
  const std::string marker = "{" + std::string(key) + "}";
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
    text.replace(at, marker.size(), value);
    // The search resumes after the inserted value. Without this step, a value that contains its
    // own marker would be replaced again without end. An empty value leaves the position where it
    // is, which is already the text that follows.
    at += value.size();
  }
  // Values go in as they are, without XML escaping, so callers pass text already in the form it
  // should have in the document. Successive calls also scan values put in earlier, so a value must
  // not contain a marker that is filled later.
  return text;
}

inline std::string envelope(std::string_view body_children) {
  std::string doc =
      "<?xml version=\"1.0\"?>\n"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">"
      "<SOAP-ENV:Body xmlns:NS1=\"{ns}\" "
      "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";
  // The namespace is filled before the children are appended, so body text that happens to contain
  // "{ns}" stays as it is.
  doc = fill(doc, "ns", settings::kServiceNamespace);
  return doc.append(body_children).append("</SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

// The id must be the number that the operation's in1 refers to: 4 in phase 1, 2 in phase 2, and 3
// in phase 3, phase 4 and the search. The elements stand in alphabetical order, which differs from
// the order of the fields in Login.
inline std::string usuario(int id, const Login& login) {
  std::string xml =
      "<NS1:UsuarioFarmaciaDTO id=\"{id}\" xsi:type=\"NS1:UsuarioFarmaciaDTO\">"
      "<senhaFarmacia xsi:type=\"xsd:string\">{sf}</senhaFarmacia>"
      "<senhaVendedor xsi:type=\"xsd:string\">{sv}</senhaVendedor>"
      "<usuarioFarmacia xsi:type=\"xsd:string\">{uf}</usuarioFarmacia>"
      "<usuarioVendedor xsi:type=\"xsd:string\">{uv}</usuarioVendedor>"
      "</NS1:UsuarioFarmaciaDTO>";
  xml = fill(xml, "id", std::to_string(id));
  xml = fill(xml, "sf", login.senha_farmacia);
  xml = fill(xml, "sv", login.senha_vendedor);
  xml = fill(xml, "uf", login.farmacia);
  return fill(xml, "uv", login.vendedor);
}

// The medicine of phases 1, 3 and 4; numbers as the client writes them ("30", "0.99").
struct Medicine {
  // Braces are needed because a string_view converts to std::string only explicitly. The numbers
  // below are kept as text so that the document holds exactly the spelling a test chooses.
  std::string barcode{kBarcode};
  std::string qt_autorizada = "0";
  std::string qt_devolvida = "0";
  std::string qt_prescrita = "0";
  std::string qt_solicitada = "0";
  std::string vl_ms = "0";
  std::string vl_paciente = "0";
  std::string vl_venda = "0";
};

// Builds the top-level object that the item of medicine_array refers to, so both must get the same
// id. Fields without a marker are fixed as empty or 0. A default Medicine therefore gives zero in
// every number, as the writer does for fields left unset.
inline std::string medicamento(int id, const Medicine& m) {
  std::string xml =
      "<NS1:MedicamentoDTO id=\"{id}\" xsi:type=\"NS1:MedicamentoDTO\">"
      "<coCodigoBarra xsi:type=\"xsd:string\">{barcode}</coCodigoBarra>"
      "<dsUnidApresentacao xsi:type=\"xsd:string\"/>"
      "<inAutorizacaoEstorno xsi:type=\"xsd:string\"/>"
      "<inAutorizacaoMedicamento xsi:type=\"xsd:string\"/>"
      "<qtAutorizada xsi:type=\"xsd:double\">{qa}</qtAutorizada>"
      "<qtDevolvida xsi:type=\"xsd:double\">{qd}</qtDevolvida>"
      "<qtEstornada xsi:type=\"xsd:double\">0</qtEstornada>"
      "<qtPrescrita xsi:type=\"xsd:double\">{qp}</qtPrescrita>"
      "<qtSolicitada xsi:type=\"xsd:double\">{qs}</qtSolicitada>"
      "<statusTransacao xsi:type=\"xsd:string\"/>"
      "<vlPrecoSubsidiadoMS xsi:type=\"xsd:double\">{ms}</vlPrecoSubsidiadoMS>"
      "<vlPrecoSubsidiadoPaciente xsi:type=\"xsd:double\">{pac}</vlPrecoSubsidiadoPaciente>"
      "<vlPrecoSubsidiadoPacientePosEstorno xsi:type=\"xsd:double\">0"
      "</vlPrecoSubsidiadoPacientePosEstorno>"
      "<vlPrecoVenda xsi:type=\"xsd:double\">{venda}</vlPrecoVenda>"
      "<vlrSubsidiadoMSPosEstorno xsi:type=\"xsd:double\">0</vlrSubsidiadoMSPosEstorno>"
      "<vlrTotalVendaPosEstorno xsi:type=\"xsd:double\">0</vlrTotalVendaPosEstorno>"
      "</NS1:MedicamentoDTO>";
  xml = fill(xml, "id", std::to_string(id));
  xml = fill(xml, "barcode", m.barcode);
  xml = fill(xml, "qa", m.qt_autorizada);
  xml = fill(xml, "qd", m.qt_devolvida);
  xml = fill(xml, "qp", m.qt_prescrita);
  xml = fill(xml, "qs", m.qt_solicitada);
  xml = fill(xml, "ms", m.vl_ms);
  xml = fill(xml, "pac", m.vl_paciente);
  return fill(xml, "venda", m.vl_venda);
}

// The declared size [1] and the single item belong together; an array of two medicines would need
// both changed. The item holds only a reference, and the medicine itself is appended later beside
// the request object.
inline std::string medicine_array(int item_id) {
  return "<arrMedicamentoDTO xsi:type=\"SOAP-ENC:Array\" "
         "SOAP-ENC:arrayType=\"NS1:MedicamentoDTO[1]\"><item href=\"#" +
         std::to_string(item_id) + "\"/></arrMedicamentoDTO>";
}

// The defaults describe the request that the contract test builds through the writer, except for
// the station code, which starts empty and is set by the caller.
struct Solicitacao {
  std::string numero = "4711";
  std::string dna;  // see valid_dna in the tests
  std::string emissao = "2026-12-16T00:00:00.000-03:00";
  std::string cnpj{kDemoCnpj};
  std::string cpf{kPatientCpf};
  std::string crm = "12349";
  std::string uf = "MG";
  // Designated initialisers must follow the order in which Medicine declares its members. Those
  // left out keep their own defaults, here the barcode and the zeros.
  Medicine medicine{.qt_prescrita = "1", .qt_solicitada = "30", .vl_venda = "0.99"};
  Login login;
};

// Phase 1: executarSolicitacao; the date-time spends number 3, so in1 is "#4".
inline std::string executar_solicitacao(const Solicitacao& s) {
  // Object 1 is the request and object 2 the medicine. The date stands inline and shows no id, yet
  // it uses up a number, which explains the gap before the login.
  std::string xml =
      "<NS1:executarSolicitacao><in0 href=\"#1\"/><in1 href=\"#4\"/></NS1:executarSolicitacao>"
      "<NS1:SolicitacaoDTO id=\"1\" xsi:type=\"NS1:SolicitacaoDTO\">{array}"
      "<coSolicitacaoFarmacia xsi:type=\"xsd:string\">{numero}</coSolicitacaoFarmacia>"
      "<dnaEstacao xsi:type=\"xsd:string\">{dna}</dnaEstacao>"
      "<dtEmissaoReceita xsi:type=\"xsd:dateTime\">{emissao}</dtEmissaoReceita>"
      "<nuCnpj xsi:type=\"xsd:string\">{cnpj}</nuCnpj>"
      "<nuCpf xsi:type=\"xsd:string\">{cpf}</nuCpf>"
      "<nuCrm xsi:type=\"xsd:string\">{crm}</nuCrm>"
      "<sgUfCrm xsi:type=\"xsd:string\">{uf}</sgUfCrm>"
      "</NS1:SolicitacaoDTO>";
  xml = fill(xml, "array", medicine_array(2));
  xml = fill(xml, "numero", s.numero);
  xml = fill(xml, "dna", s.dna);
  xml = fill(xml, "emissao", s.emissao);
  xml = fill(xml, "cnpj", s.cnpj);
  xml = fill(xml, "cpf", s.cpf);
  xml = fill(xml, "crm", s.crm);
  xml = fill(xml, "uf", s.uf);
  // The medicine and the login are filled on their own and joined only now, so the request's
  // markers are never searched for in their values. They follow in the order of their ids.
  return envelope(xml + medicamento(2, s.medicine) + usuario(4, s.login));
}

// Phase 2: confirmarAutorizacao.
inline std::string confirmar_autorizacao(std::string_view numero, std::string_view autorizacao,
                                         std::string_view cupom, const Login& login = {}) {
  // This phase has neither a medicine nor a date, so the login directly follows the request as
  // number 2.
  std::string xml =
      "<NS1:confirmarAutorizacao><in0 href=\"#1\"/><in1 href=\"#2\"/></NS1:confirmarAutorizacao>"
      "<NS1:ConfirmacaoDTO id=\"1\" xsi:type=\"NS1:ConfirmacaoDTO\">"
      "<coSolicitacaoFarmacia xsi:type=\"xsd:string\">{numero}</coSolicitacaoFarmacia>"
      "<descMensagem xsi:type=\"xsd:string\"/>"
      "<nuAutorizacao xsi:type=\"xsd:string\">{aut}</nuAutorizacao>"
      "<nuCupomFiscal xsi:type=\"xsd:string\">{cupom}</nuCupomFiscal>"
      "</NS1:ConfirmacaoDTO>";
  xml = fill(xml, "numero", numero);
  xml = fill(xml, "aut", autorizacao);
  xml = fill(xml, "cupom", cupom);
  return envelope(xml + usuario(2, login));
}

// Phase 3: confirmarRecebimento, with the granted values as the client writes them.
inline std::string confirmar_recebimento(std::string_view autorizacao, std::string_view cupom,
                                         const Medicine& granted, const Login& login = {}) {
  // The medicine takes number 2 and there is no date, so the login is number 3 and not 4 as in
  // phase 1.
  std::string xml =
      "<NS1:confirmarRecebimento><in0 href=\"#1\"/><in1 href=\"#3\"/></NS1:confirmarRecebimento>"
      "<NS1:RecebimentoDTO id=\"1\" xsi:type=\"NS1:RecebimentoDTO\">{array}"
      "<nuAutorizacao xsi:type=\"xsd:string\">{aut}</nuAutorizacao>"
      "<nuCupomFiscal xsi:type=\"xsd:string\">{cupom}</nuCupomFiscal>"
      "</NS1:RecebimentoDTO>";
  // The array must refer to 2, the id given to medicamento below.
  xml = fill(xml, "array", medicine_array(2));
  xml = fill(xml, "aut", autorizacao);
  xml = fill(xml, "cupom", cupom);
  return envelope(xml + medicamento(2, granted) + usuario(3, login));
}

// Phase 4: executarEstorno of the 30 units.
inline std::string executar_estorno(std::string_view autorizacao, std::string_view cnpj,
                                    const Login& login = {}, std::string_view devolvida = "30") {
  std::string xml =
      "<NS1:executarEstorno><in0 href=\"#1\"/><in1 href=\"#3\"/></NS1:executarEstorno>"
      "<NS1:EstornoDTO id=\"1\" xsi:type=\"NS1:EstornoDTO\">{array}"
      "<nuAutorizacao xsi:type=\"xsd:string\">{aut}</nuAutorizacao>"
      "<nuCnpj xsi:type=\"xsd:string\">{cnpj}</nuCnpj>"
      "</NS1:EstornoDTO>";
  xml = fill(xml, "array", medicine_array(2));
  xml = fill(xml, "aut", autorizacao);
  xml = fill(xml, "cnpj", cnpj);
  // Only the barcode and the returned quantity carry information here; the granted quantity and
  // the prices stay "0". Another devolvida value lets a test return a different amount.
  Medicine m;
  m.qt_devolvida = devolvida;
  return envelope(xml + medicamento(2, m) + usuario(3, login));
}

// pesquisarAutorizacoes, which the client never sends, in the same style; the
// present date-time spends number 2.
inline std::string pesquisar_autorizacoes(std::string_view cnpj, const Login& login = {},
                                          std::string_view page = "1") {
  // The null end date takes no number, so the start date uses 2 and the login gets 3. If dataFim
  // held a date as well, the login's id and the in1 reference would both have to move up to 4.
  std::string xml =
      "<NS1:pesquisarAutorizacoes><in0 href=\"#1\"/><in1 href=\"#3\"/>"
      "</NS1:pesquisarAutorizacoes>"
      "<NS1:PesquisaDTO id=\"1\" xsi:type=\"NS1:PesquisaDTO\">"
      "<dataFim xsi:nil=\"true\"/>"
      "<dataInicio xsi:type=\"xsd:dateTime\">2026-01-01T00:00:00Z</dataInicio>"
      "<nuCnpj xsi:type=\"xsd:string\">{cnpj}</nuCnpj>"
      "<nuCnpjMatriz xsi:type=\"xsd:string\"/>"
      "<numeroPagina xsi:type=\"xsd:int\">{page}</numeroPagina>"
      "<statusTransacao xsi:type=\"xsd:string\"/>"
      "</NS1:PesquisaDTO>";
  // The page is passed as text like the other numbers. The login is appended after both fills, so
  // its values are not searched for these markers.
  return envelope(fill(fill(xml, "cnpj", cnpj), "page", page) + usuario(3, login));
}

}  // namespace quenlar::sim::testing
