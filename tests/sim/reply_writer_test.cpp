/*
 * Pins the exact XML text that write_reply and write_fault produce and the way java_double spells
 * numbers. Replies are built as Dto objects through chained setters and handed to write_reply with
 * an operation name and the service namespace. One test compares a whole document byte for byte;
 * another parses the result with libxml2 and walks it through elements and attr, to follow
 * numbering and references. Faults are compared as text, whole or by their closing part.
 */
#include "sim/reply_writer.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cmath>
#include <limits>
#include <memory>

namespace quenlar::sim {
namespace {

// The byte-exact test spells this namespace out again in its expected text, so the two must change
// together.
constexpr std::string_view kNs = "http://service.example/ns";

TEST(JavaDouble, WritesDoublesAsJavaDoes) {
  // Java writes plain decimals from 0.001 up to but not including 10000000, and an exponent
  // outside that range: 0.001 stays "0.001" but 0.0001 becomes "1.0E-4", and 1234567 stays plain
  // while 1e7 becomes "1.0E7". At least one digit follows the point, negative zero keeps its sign,
  // and 0.1 + 0.2 needs all its 17 digits to read back as the same double.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {30, "30.0"},
      {0.99, "0.99"},
      {7.5, "7.5"},
      {22.2, "22.2"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {1, "1.0"},
      {0.001, "0.001"},
      {0.0001, "1.0E-4"},
      {0.00001, "1.0E-5"},
      {1234567, "1234567.0"},
      {1e7, "1.0E7"},
      {12345678.9, "1.23456789E7"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  // Texts are compared, not values, so the NaN case can match although NaN equals nothing.
  for (const auto& c : cases) EXPECT_EQ(java_double(c.value), c.text) << c.text;
}

TEST(ReplyWriter, WritesTheMultiRefFormToTheByte) {
  Dto medicine("MedicamentoDTO");
  // Only three fields are set; the expected text still holds all sixteen of the class, unset texts
  // as empty elements and unset doubles as 0.0.
  medicine.set_text("coCodigoBarra", "789")
      .set_number("qtAutorizada", 30)
      .set_number("vlPrecoVenda", 0.99);
  Dto reply("AutorizacaoDTO");
  reply.set_array("arrMedicamentoDTO", {medicine})
      .set_text("coSolicitacaoFarmacia", "123")
      .set_text("descMensagemErro", "a < b & \"c\"")
      .set_text("inAutorizacaoSolicitacao", "00S");
  // Prefixes follow the object's number: ns1 belongs to the operation, id0 declares ns2 and id1
  // declares ns3. The arrayType sits inside id0, so it names the medicine's class with ns2
  // although the medicine itself uses ns3.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body>"
      "<ns1:executarSolicitacaoResponse "
      "soapenv:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
      "xmlns:ns1=\"http://service.example/ns\">"
      "<executarSolicitacaoReturn href=\"#id0\"/></ns1:executarSolicitacaoResponse>"
      "<multiRef id=\"id0\" soapenc:root=\"0\" "
      "soapenv:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
      "xsi:type=\"ns2:AutorizacaoDTO\" xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\" "
      "xmlns:ns2=\"http://service.example/ns\">"
      "<arrMedicamentoDTO xsi:type=\"soapenc:Array\" soapenc:arrayType=\"ns2:MedicamentoDTO[1]\">"
      "<arrMedicamentoDTO href=\"#id1\"/></arrMedicamentoDTO>"
      "<coSolicitacaoFarmacia xsi:type=\"xsd:string\">123</coSolicitacaoFarmacia>"
      "<descMensagemErro xsi:type=\"xsd:string\">a &lt; b &amp; &quot;c&quot;</descMensagemErro>"
      "<inAutorizacaoSolicitacao xsi:type=\"xsd:string\">00S</inAutorizacaoSolicitacao>"
      "<noPessoa xsi:type=\"xsd:string\"></noPessoa>"
      "<nuAutorizacao xsi:type=\"xsd:string\"></nuAutorizacao></multiRef>"
      "<multiRef id=\"id1\" soapenc:root=\"0\" "
      "soapenv:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
      "xsi:type=\"ns3:MedicamentoDTO\" xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\" "
      "xmlns:ns3=\"http://service.example/ns\">"
      "<coCodigoBarra xsi:type=\"xsd:string\">789</coCodigoBarra>"
      "<dsUnidApresentacao xsi:type=\"xsd:string\"></dsUnidApresentacao>"
      "<inAutorizacaoEstorno xsi:type=\"xsd:string\"></inAutorizacaoEstorno>"
      "<inAutorizacaoMedicamento xsi:type=\"xsd:string\"></inAutorizacaoMedicamento>"
      "<qtAutorizada xsi:type=\"xsd:double\">30.0</qtAutorizada>"
      "<qtDevolvida xsi:type=\"xsd:double\">0.0</qtDevolvida>"
      "<qtEstornada xsi:type=\"xsd:double\">0.0</qtEstornada>"
      "<qtPrescrita xsi:type=\"xsd:double\">0.0</qtPrescrita>"
      "<qtSolicitada xsi:type=\"xsd:double\">0.0</qtSolicitada>"
      "<statusTransacao xsi:type=\"xsd:string\"></statusTransacao>"
      "<vlPrecoSubsidiadoMS xsi:type=\"xsd:double\">0.0</vlPrecoSubsidiadoMS>"
      "<vlPrecoSubsidiadoPaciente xsi:type=\"xsd:double\">0.0</vlPrecoSubsidiadoPaciente>"
      "<vlPrecoSubsidiadoPacientePosEstorno xsi:type=\"xsd:double\">0.0"
      "</vlPrecoSubsidiadoPacientePosEstorno>"
      "<vlPrecoVenda xsi:type=\"xsd:double\">0.99</vlPrecoVenda>"
      "<vlrSubsidiadoMSPosEstorno xsi:type=\"xsd:double\">0.0</vlrSubsidiadoMSPosEstorno>"
      "<vlrTotalVendaPosEstorno xsi:type=\"xsd:double\">0.0</vlrTotalVendaPosEstorno>"
      "</multiRef></soapenv:Body></soapenv:Envelope>";
  EXPECT_EQ(write_reply("executarSolicitacao", reply, kNs), expected);
}

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Without ns only an attribute in no namespace is found. An absent attribute and an empty one both
// give "".
std::string attr(xmlNode* node, const char* name, const char* ns = nullptr) {
  xmlChar* value =
      ns ? xmlGetNsProp(node, BAD_CAST name, BAD_CAST ns) : xmlGetNoNsProp(node, BAD_CAST name);
  // The text is copied first because libxml2 hands over a buffer that the caller must free.
  std::string out = value ? reinterpret_cast<char*>(value) : "";
  xmlFree(value);
  return out;
}

// Skips text and comment nodes, so indexes count elements only. The parent must not be null.
std::vector<xmlNode*> elements(xmlNode* parent) {
  std::vector<xmlNode*> out;
  for (xmlNode* n = parent->children; n; n = n->next) {
    if (n->type == XML_ELEMENT_NODE) out.push_back(n);
  }
  return out;
}

// Nested objects are multiRefs in the order first referred to, and absent
// date-times are typed nils.
TEST(ReplyWriter, NumbersNestedObjectsInTheOrderTheyAreReferred) {
  Dto medicine("MedicamentoDTO");
  Dto item("ItemPesquisaDTO");
  // The same Dto is listed twice on purpose: each mention becomes a multiRef of its own, with no
  // sharing of equal objects.
  item.set_array("arrMedicamentoDTO", {medicine, medicine})
      .set_date_time("dtSolicitacao", "2026-12-16T10:00:00.000Z");
  Dto reply("RetornoPesquisaDTO");
  reply.set_array("arrItemPesquisaDTO", {item, item}).set_integer("totalTransacoes", 2);

  const std::string xml = write_reply("pesquisarAutorizacoes", reply, kNs);
  DocPtr doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, 0));
  ASSERT_TRUE(doc);
  xmlNode* body = elements(xmlDocGetRootElement(doc.get()))[0];
  const std::vector<xmlNode*> entries = elements(body);
  // One response element, one return object, two items and two medicines for each item make eight.
  // The assertion stops the test before the fixed indexes below could run past the end.
  ASSERT_EQ(entries.size(), 1u + 1 + 2 + 4);
  EXPECT_STREQ(reinterpret_cast<const char*>(entries[0]->name), "pesquisarAutorizacoesResponse");
  // Numbering goes level by level: both items come before any medicine, so the first item's
  // medicines are id3 and id4 and the second's id5 and id6.
  const char* expected_types[] = {
      "ns2:RetornoPesquisaDTO", "ns3:ItemPesquisaDTO", "ns4:ItemPesquisaDTO", "ns5:MedicamentoDTO",
      "ns6:MedicamentoDTO",     "ns7:MedicamentoDTO",  "ns8:MedicamentoDTO"};
  const char* xsi = "http://www.w3.org/2001/XMLSchema-instance";
  for (std::size_t i = 1; i < entries.size(); ++i) {
    EXPECT_EQ(attr(entries[i], "id"), "id" + std::to_string(i - 1));
    EXPECT_EQ(attr(entries[i], "type", xsi), expected_types[i - 1]);
  }
  // The second item refers to the medicines id5 and id6.
  xmlNode* array = elements(entries[3])[0];
  // entries[3] is id2, the second item, whose prefix is ns4; its array type uses that prefix, not
  // one of the medicines' own.
  EXPECT_EQ(attr(array, "arrayType", "http://schemas.xmlsoap.org/soap/encoding/"),
            "ns4:MedicamentoDTO[2]");
  EXPECT_EQ(attr(elements(array)[1], "href"), "#id6");
  xmlNode* dt_autorizacao = elements(entries[2])[2];
  EXPECT_EQ(attr(dt_autorizacao, "nil", xsi), "true");
  EXPECT_EQ(attr(dt_autorizacao, "type", xsi), "xsd:dateTime");
  EXPECT_NE(xml.find("<totalTransacoes xsi:type=\"xsd:int\">2</totalTransacoes>"),
            std::string::npos);
}

TEST(ReplyWriter, WritesASoapFault) {
  // The less-than sign is escaped in the fault string, while the apostrophes stay as they are.
  EXPECT_EQ(write_fault("soapenv:Client", "No such operation 'x<y'"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
            "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body>"
            "<soapenv:Fault><faultcode>soapenv:Client</faultcode>"
            "<faultstring>No such operation 'x&lt;y'</faultstring><detail/></soapenv:Fault>"
            "</soapenv:Body></soapenv:Envelope>");
}

// SOAP 1.1 asks for a detail element in a fault about the Body's contents,
// and for none in one about the envelope or a header entry.
TEST(ReplyWriter, GivesADetailToFaultsAboutTheBodyOnly) {
  // The decision must hold for a code with a dotted suffix and for one without a prefix, as in
  // "Client.Authentication".
  const struct {
    const char* code;
    bool detail;
  } cases[] = {
      {"soapenv:Client", true},           {"soapenv:Server.userException", true},
      {"soapenv:Server", true},           {"Client.Authentication", true},
      {"soapenv:VersionMismatch", false}, {"soapenv:MustUnderstand", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(write_fault(c.code, "x").find("</faultstring><detail/></soapenv:Fault>") !=
                  std::string::npos,
              c.detail);
  }
}

}  // namespace
}  // namespace quenlar::sim
