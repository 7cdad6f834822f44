/*
 * Checks how read_request turns a SOAP document into an operation and two parameter objects, in a
 * strict and a lenient reading. Most tests take the phase-one request that the client code builds
 * from sample(), change it by text replacement and read the result. An accepted document is judged
 * by its fields, its dump or its notes, a refused one by the RequestError's message and fault
 * code. Because the edits match literal text, a change to the client's writing shows up here as a
 * replacement that finds nothing.
 */
#include "sim/request_reader.h"

#include <gtest/gtest.h>

#include "build_settings.h"
#include "tests/sim/client_requests.h"

namespace quenlar::sim {
namespace {

using namespace testing;

// Fixes the service namespace for all tests and makes the strict reading the default, so a test
// that wants leniency has to say so.
SoapRequest read(std::string_view doc, Reading reading = Reading::Strict) {
  return read_request(doc, settings::kServiceNamespace, reading);
}

SoapRequest read_leniently(std::string_view doc) { return read(doc, Reading::Lenient); }

// Changes the first occurrence only. A text that is not there counts as a test failure, since the
// case would otherwise go on with an unchanged document and prove nothing.
std::string replaced(std::string doc, std::string_view from, std::string_view to) {
  const auto at = doc.find(from);
  EXPECT_NE(at, std::string::npos) << "the document holds no " << from;
  // EXPECT_NE does not end the function, and replace would throw on npos, so the position is
  // tested again.
  if (at != std::string::npos) doc.replace(at, from.size(), to);
  return doc;
}

// Unlike replaced, this one accepts a text that does not occur and returns the document as it was.
// The from text must not be empty, as it would match at every position without end.
std::string replaced_all(std::string doc, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement may contain what it replaces.
  // Putting an attribute before each ' id="' relies on this; resuming at the old position would
  // find the same ' id="' again and never finish.
  for (auto at = doc.find(from); at != std::string::npos; at = doc.find(from, at + to.size())) {
    doc.replace(at, from.size(), to);
  }
  return doc;
}

// Sets only the station's DNA and the pharmacy's password and leaves the rest to the defaults of
// Solicitacao, which the literal values in the tests below repeat. The password matters by its
// text: a later test looks for "segredo" in an error message.
Solicitacao sample() {
  Solicitacao s;
  s.dna = "GBAS1-DNA";
  s.login.senha_farmacia = "segredo-1";
  return s;
}

TEST(RequestReader, ReadsThePhaseOneRequestAsTheClientWritesIt) {
  const SoapRequest r = read(executar_solicitacao(sample()));
  // The operation is a pointer and is dereferenced in the next check, so a null one has to end the
  // test here.
  ASSERT_NE(r.operation, nullptr);
  EXPECT_EQ(r.operation->name, "executarSolicitacao");
  EXPECT_EQ(r.in0.class_name(), "SolicitacaoDTO");
  EXPECT_EQ(r.in0.text("coSolicitacaoFarmacia"), "4711");
  EXPECT_EQ(r.in0.text("dnaEstacao"), "GBAS1-DNA");
  // A date-time is kept as the text that was sent, offset included, and is not converted to UTC.
  EXPECT_EQ(r.in0.date_time("dtEmissaoReceita"), "2026-12-16T00:00:00.000-03:00");
  EXPECT_EQ(r.in0.text("nuCnpj"), kDemoCnpj);
  EXPECT_EQ(r.in0.text("nuCpf"), kPatientCpf);
  EXPECT_EQ(r.in0.text("nuCrm"), "12349");
  EXPECT_EQ(r.in0.text("sgUfCrm"), "MG");
  // The size is asserted because the next line takes a reference to the first item.
  ASSERT_EQ(r.in0.array("arrMedicamentoDTO").size(), 1u);
  const Dto& m = r.in0.array("arrMedicamentoDTO")[0];
  EXPECT_EQ(m.text("coCodigoBarra"), kBarcode);
  EXPECT_EQ(m.number("qtSolicitada"), 30.0);
  // Exact comparison of doubles holds here because the reader and the compiler both turn the
  // decimal text 0.99 into the nearest double.
  EXPECT_EQ(m.number("vlPrecoVenda"), 0.99);
  EXPECT_EQ(m.number("qtPrescrita"), 1.0);
  EXPECT_EQ(r.in1.class_name(), "UsuarioFarmaciaDTO");
  EXPECT_EQ(r.in1.text("senhaFarmacia"), "segredo-1");
  EXPECT_EQ(r.in1.text("usuarioVendedor"), "12345678909");
}

TEST(RequestReader, ReadsTheOtherRequestsOfTheClient) {
  // The amounts are texts here, as they go into the document; the receipt check below expects the
  // reader to return 7.5 as a number.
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
    // The login travels as in1 in these requests too, so one check of the user name serves all
    // four operations.
    EXPECT_EQ(r.in1.text("usuarioFarmacia"), "farmacia.demo");
  }
  const SoapRequest receipt = read(confirmar_recebimento("123", "88", granted));
  EXPECT_EQ(receipt.in0.array("arrMedicamentoDTO")[0].number("vlPrecoSubsidiadoMS"), 7.5);
  const SoapRequest search = read(pesquisar_autorizacoes(kDemoCnpj));
  // A date that the search does not give is reported as nullopt, which keeps it apart from an
  // empty text.
  EXPECT_EQ(search.in0.date_time("dataFim"), std::nullopt);
  EXPECT_EQ(search.in0.integer("numeroPagina"), 1);
}

// What another, equally correct, client may write differently.
TEST(RequestReader, AcceptsOtherPrefixesAndLayout) {
  const std::string doc = executar_solicitacao(sample());
  // The xsd prefix is renamed in two steps because the uses are written "xsd:" while the
  // declaration is written "xmlns:xsd"; doing only one would leave a prefix undeclared. Other
  // variants add line breaks between elements, write an empty element as a pair of tags, name the
  // encoding, or put in an empty Header.
  const std::string variants[] = {
      replaced_all(doc, "NS1", "ns9"),
      replaced_all(replaced_all(doc, "xsd:", "s:"), "xmlns:xsd", "xmlns:s"),
      replaced_all(doc, "><", ">\n  <"),
      replaced(doc, "<dsUnidApresentacao xsi:type=\"xsd:string\"/>",
               "<dsUnidApresentacao xsi:type=\"xsd:string\"></dsUnidApresentacao>"),
      replaced(doc, "<?xml version=\"1.0\"?>\n", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"),
      replaced(doc, "<SOAP-ENV:Body", "<SOAP-ENV:Header/><SOAP-ENV:Body"),
  };
  // These go through the strict reading, so each form must count as correct and not merely be
  // tolerated. Only acceptance is checked, not the values.
  for (const std::string& variant : variants) {
    EXPECT_NO_THROW(read(variant)) << variant;
  }
}

// Starts with a blank, so it can be cut out of a start tag, or put in right after an element's
// name, and leave the tag well formed.
constexpr std::string_view kEncodingStyle =
    " SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"";

// Every field of a read object, in declaration order, as one text.
std::string dump(const Dto& dto) {
  // Walks the declared fields instead of those sent, so a field that was left out appears with its
  // default, and two objects dump alike exactly when the texts built here agree. A result begins
  // like "UsuarioFarmaciaDTO{senhaFarmacia=segredo-1;".
  std::string out = dto.class_name() + "{";
  for (const FieldInfo& f : fields_of(dto.class_name())) {
    out.append(f.name).append("=");
    switch (f.kind) {
      case FieldKind::Text:
        out += dto.text(f.name);
        break;
      case FieldKind::Double:
        // to_string writes six decimals, 0.99 as "0.990000", so a difference beyond the sixth
        // decimal does not show in a dump.
        out += std::to_string(dto.number(f.name));
        break;
      case FieldKind::Integer:
        out += std::to_string(dto.integer(f.name));
        break;
      case FieldKind::DateTime:
        // The marker keeps an absent date-time distinct from an empty one. Two spellings of the
        // same instant still dump differently.
        out += dto.date_time(f.name).value_or("(none)");
        break;
      case FieldKind::MedicamentoArray:
      case FieldKind::ItemPesquisaArray:
        // Items are dumped in place and in order, so a changed number or order of medicines
        // changes the text.
        for (const Dto& item : dto.array(f.name)) out += dump(item);
        break;
    }
    out += ";";
  }
  return out + "}";
}

std::string dump(const SoapRequest& r) {
  // The notes are left out on purpose: a lenient reading with notes can then equal a strict
  // reading without any. The operation must not be null.
  return std::string(r.operation->name) + dump(r.in0) + dump(r.in1);
}

std::string all_notes(const SoapRequest& r) {
  std::string out;
  // Each note ends in a line break, which lets a test match the end of a note and not just its
  // beginning.
  for (const std::string& note : r.notes) out.append(note).append("\n");
  return out;
}

// The document with every occurrence of each "from" replaced by its "to".
std::string edited(std::string doc,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> edits) {
  // The edits run in order, each on the result of the one before. To move encodingStyle to the
  // Envelope, its removal from the Body has to come first; the other way round, the removal would
  // also strip the attribute just added.
  for (const auto& [from, to] : edits) {
    // Checked here because replaced_all itself is silent when nothing matches.
    EXPECT_NE(doc.find(from), std::string::npos) << "the document holds no " << from;
    doc = replaced_all(std::move(doc), from, to);
  }
  return doc;
}

// The document with the top-level object of that id written inline in the
// element that refers to it: <in0 href="#1"/> becomes <in0 xsi:type="…">fields</in0>.
std::string inlined(std::string doc, std::string_view slot, std::string_view id) {
  // Finds the object by its id with xsi:type directly behind it, the order in which the client
  // writes them. The document must hold such an object, as the positions below are computed from
  // this one without a further check.
  const std::string marker = " id=\"" + std::string(id) + "\" xsi:type=\"";
  const auto at = doc.find(marker);
  // Searches backwards from the id to the start of its tag. For <NS1:SolicitacaoDTO id="1" ...>
  // the name then comes out as NS1:SolicitacaoDTO, prefix included, as the closing tag needs it.
  const auto start = doc.rfind('<', at);
  const std::string name = doc.substr(start + 1, at - start - 1);
  const auto type_end = doc.find('"', at + marker.size());
  const std::string type = doc.substr(at + marker.size(), type_end - at - marker.size());
  // Steps over the closing quote and the ">", which requires xsi:type to be the last attribute of
  // the tag.
  const auto content = type_end + 2;
  const std::string close = "</" + name + ">";
  // The first closing tag of that name is taken as the object's own, so an object must not contain
  // an element with its own name.
  const auto end = doc.find(close, content);
  const std::string fields = doc.substr(content, end - content);
  // Type and fields are already copied, since this removal makes the positions above useless. The
  // object must go from the Body, or it would stay behind as one that nothing refers to.
  doc.erase(start, end + close.size() - start);
  return replaced(doc, "<" + std::string(slot) + " href=\"#" + std::string(id) + "\"/>",
                  "<" + std::string(slot) + " xsi:type=\"" + type + "\">" + fields + "</" +
                      std::string(slot) + ">");
}

// What SOAP 1.1 encoding allows beyond the documented form: the lenient reading
// takes it with a note, the strict one refuses it.
struct Deviant {
  // Each case carries both expectations, so one edited document proves that the lenient reading
  // takes it and the strict one does not.
  const char* what;
  std::string doc;
  std::string_view note;     // part of a note of the lenient reading
  std::string_view refusal;  // part of the strict reading's fault string
  // Set to false where the edit itself loses a value, such as a nil nuCrm, which reads as empty
  // instead of 12349.
  bool same_values = true;   // the lenient reading yields what the documented form does
};

TEST(RequestReader, TakesEachDeviationLenientlyWithANoteAndRefusesItStrictly) {
  const std::string doc = executar_solicitacao(sample());
  // Additional multi-ref elements are put in just before this tag, which makes them children of
  // the Body beside the objects already there.
  const std::string multi_ref_end = "</SOAP-ENV:Body>";
  // A note gathers all places of one kind, names the first three and counts the rest. The blank
  // encodingStyle affects UsuarioFarmaciaDTO and its four fields, five places, hence three names
  // "and 2 more". Notes name the place by class, id and field; the expected texts are fragments,
  // so a case may leave out the part that is not its point.
  const Deviant cases[] = {
      // Where the encoding is declared
      {"encodingStyle on the Envelope",
       edited(doc,
              {{kEncodingStyle, ""},
               {"<SOAP-ENV:Envelope ", "<SOAP-ENV:Envelope" + std::string(kEncodingStyle) + " "}}),
       "encodingStyle declared on another element than the Body: <Envelope>", "no encodingStyle"},
      {"encodingStyle on the operation and each object",
       edited(doc, {{kEncodingStyle, ""},
                    {"<NS1:executarSolicitacao>",
                     "<NS1:executarSolicitacao" + std::string(kEncodingStyle) + ">"},
                    {" id=\"", std::string(kEncodingStyle) + " id=\""}}),
       "encodingStyle declared on another element than the Body: <executarSolicitacao>, "
       "<SolicitacaoDTO>",
       "no encodingStyle"},
      {"no encodingStyle anywhere", edited(doc, {{kEncodingStyle, ""}}),
       "no encodingStyle in effect", "no encodingStyle"},
      {"a blank encodingStyle on an object, which claims nothing for it and its fields",
       edited(doc, {{"id=\"4\" xsi:type", "id=\"4\" SOAP-ENV:encodingStyle=\" \" xsi:type"}}),
       "no encodingStyle in effect; read as SOAP encoding: UsuarioFarmaciaDTO (id \"4\"), "
       "UsuarioFarmaciaDTO (id \"4\") field <senhaFarmacia>, "
       "UsuarioFarmaciaDTO (id \"4\") field <senhaVendedor> and 2 more",
       "unexpected attribute SOAP-ENV:encodingStyle"},
      // The parameters
      {"a typed parameter",
       edited(doc, {{"<in0 href=\"#1\"/>", "<in0 href=\"#1\" xsi:type=\"NS1:SolicitacaoDTO\"/>"}}),
       "attribute beyond the documented ones, ignored: executarSolicitacao.in0 xsi:type",
       "unexpected attribute xsi:type"},
      {"parameters swapped",
       edited(doc,
              {{"<in0 href=\"#1\"/><in1 href=\"#4\"/>", "<in1 href=\"#4\"/><in0 href=\"#1\"/>"}}),
       "parameters in another order than in0, in1", "exactly the parameters <in0> and <in1>"},
      {"qualified parameters",
       edited(doc, {{"<in0 href=\"#1\"/><in1 href=\"#4\"/>",
                     "<NS1:in0 href=\"#1\"/><NS1:in1 href=\"#4\"/>"}}),
       "namespace-qualified parameter or field: executarSolicitacao.in0, executarSolicitacao.in1",
       "exactly the parameters <in0> and <in1>"},
      {"in0 written inline", inlined(doc, "in0", "1"),
       "object written inline rather than as an href to a multi-ref element: "
       "executarSolicitacao.in0",
       "in0 carries the unexpected attribute xsi:type"},
      {"an item written inline", inlined(doc, "item", "2"), "field <arrMedicamentoDTO> item 1",
       "item 1 carries the unexpected attribute xsi:type"},
      {"SOAP-ENC:root on an object",
       edited(doc, {{"id=\"4\" xsi:type", "id=\"4\" SOAP-ENC:root=\"0\" xsi:type"}}),
       "attribute beyond the documented ones, ignored: UsuarioFarmaciaDTO (id \"4\") SOAP-ENC:root",
       "unexpected attribute SOAP-ENC:root"},
      {"an object nobody refers to",
       edited(doc,
              {{multi_ref_end,
                "<NS1:MedicamentoDTO id=\"9\" xsi:type=\"NS1:MedicamentoDTO\"/>" + multi_ref_end}}),
       "Body element that nothing refers to, ignored: <MedicamentoDTO> with id \"9\"",
       "with id \"9\" is not referred to"},
      // Types
      {"an object without type", edited(doc, {{" xsi:type=\"NS1:UsuarioFarmaciaDTO\"", ""}}),
       "value without xsi:type, read as its declared type: UsuarioFarmaciaDTO (id \"4\")",
       "has no xsi:type"},
      {"an untyped field", edited(doc, {{"<nuCpf xsi:type=\"xsd:string\">", "<nuCpf>"}}),
       "value without xsi:type, read as its declared type: SolicitacaoDTO (id \"1\") field <nuCpf>",
       "field <nuCpf> has no xsi:type"},
      {"a text typed SOAP-ENC:string",
       edited(doc, {{"<nuCpf xsi:type=\"xsd:string\">", "<nuCpf xsi:type=\"SOAP-ENC:string\">"}}),
       "xsi:type of an equivalent type", "has xsi:type SOAP-ENC:string; expected xsd:string"},
      {"a double typed SOAP-ENC:double",
       edited(doc, {{"xsi:type=\"xsd:double\">0.99<", "xsi:type=\"SOAP-ENC:double\">0.99<"}}),
       "xsi:type of an equivalent type", "expected xsd:double"},
      {"an array of the named array type",
       edited(doc, {{"xsi:type=\"SOAP-ENC:Array\"", "xsi:type=\"NS1:ArrayOfMedicamentoDTO\""}}),
       "xsi:type of an equivalent type", "expected SOAP-ENC:Array"},
      {"an untyped array", edited(doc, {{" xsi:type=\"SOAP-ENC:Array\"", ""}}),
       "field <arrMedicamentoDTO>", "has no xsi:type; expected SOAP-ENC:Array"},
      // Values by reference
      {"a double by href",
       edited(doc,
              {{"<qtSolicitada xsi:type=\"xsd:double\">30</qtSolicitada>",
                "<qtSolicitada href=\"#9\"/>"},
               {multi_ref_end,
                "<multiRef id=\"9\" SOAP-ENC:root=\"0\" xsi:type=\"xsd:double\">30.0</multiRef>" +
                    multi_ref_end}}),
       "simple value given as an href to a multi-ref element: MedicamentoDTO (id \"2\") field "
       "<qtSolicitada>",
       "field <qtSolicitada> carries the unexpected attribute href"},
      {"a text by href",
       edited(doc,
              {{"<nuCpf xsi:type=\"xsd:string\">55555555393</nuCpf>", "<nuCpf href=\"#9\"/>"},
               {multi_ref_end, "<multiRef id=\"9\" xsi:type=\"xsd:string\">55555555393</multiRef>" +
                                   multi_ref_end}}),
       "simple value given as an href", "field <nuCpf> carries the unexpected attribute href"},
      {"an array by href",
       edited(doc, {{medicine_array(2), "<arrMedicamentoDTO href=\"#9\"/>"},
                    {multi_ref_end,
                     "<multiRef id=\"9\" SOAP-ENC:root=\"0\" xsi:type=\"SOAP-ENC:Array\" "
                     "SOAP-ENC:arrayType=\"NS1:MedicamentoDTO[1]\"><item href=\"#2\"/></multiRef>" +
                         multi_ref_end}}),
       "array given as an href to a multi-ref element",
       "field <arrMedicamentoDTO> carries the unexpected attribute href"},
      // Nil values
      {"a nil text",
       edited(doc, {{"<nuCrm xsi:type=\"xsd:string\">12349</nuCrm>",
                     "<nuCrm xsi:type=\"xsd:string\" xsi:nil=\"true\"/>"}}),
       "xsi:nil on a text or number, read as empty or 0: SolicitacaoDTO (id \"1\") field <nuCrm>",
       "field <nuCrm> carries the unexpected attribute xsi:nil", false},
      {"a nil double",
       edited(doc, {{"<qtPrescrita xsi:type=\"xsd:double\">1</qtPrescrita>",
                     "<qtPrescrita xsi:nil=\"1\"/>"}}),
       "xsi:nil on a text or number",
       "field <qtPrescrita> carries the unexpected attribute xsi:nil", false},
      {"a nil array", edited(doc, {{medicine_array(2), "<arrMedicamentoDTO xsi:nil=\"true\"/>"}}),
       "nil array, read as empty",
       "field <arrMedicamentoDTO> carries the unexpected attribute xsi:nil", false},
      // Fields
      {"a missing field", edited(doc, {{"<nuCrm xsi:type=\"xsd:string\">12349</nuCrm>", ""}}),
       "field missing, read as its default: SolicitacaoDTO (id \"1\") field <nuCrm>",
       "field <nuCrm> is missing", false},
      {"fields out of order",
       edited(doc, {{"<nuCnpj xsi:type=\"xsd:string\">11222333000181</nuCnpj>"
                     "<nuCpf xsi:type=\"xsd:string\">55555555393</nuCpf>",
                     "<nuCpf xsi:type=\"xsd:string\">55555555393</nuCpf>"
                     "<nuCnpj xsi:type=\"xsd:string\">11222333000181</nuCnpj>"}}),
       "fields out of their declared order: SolicitacaoDTO (id \"1\")",
       "field <nuCnpj> is out of order"},
      {"a qualified field",
       edited(doc, {{"<nuCrm xsi:type=\"xsd:string\">12349</nuCrm>",
                     "<NS1:nuCrm xsi:type=\"xsd:string\">12349</NS1:nuCrm>"}}),
       "namespace-qualified parameter or field: SolicitacaoDTO (id \"1\") field <nuCrm>",
       "field <nuCrm> is out of order or qualified"},
      // Lexical forms and array sizes
      {"a double with blanks", edited(doc, {{">0.99<", ">\n 0.99 <"}}),
       "blanks around a number or date-time, trimmed", "'\n 0.99 ' is not a valid xsd:double"},
      {"a date-time with blanks",
       edited(doc, {{"2026-12-16T00:00:00.000-03:00", " 2026-12-16T00:00:00.000-03:00"}}),
       "blanks around a number or date-time, trimmed", "is not a valid xsd:dateTime"},
      {"an arrayType with another size",
       edited(doc, {{"NS1:MedicamentoDTO[1]", "NS1:MedicamentoDTO[2]"}}),
       "SOAP-ENC:arrayType missing or not matching the items", "does not match its 1 item(s)"},
      {"an arrayType without size",
       edited(doc, {{"NS1:MedicamentoDTO[1]", "NS1:MedicamentoDTO[]"}}),
       "SOAP-ENC:arrayType missing or not matching the items", "does not match its 1 item(s)"},
      {"no arrayType", edited(doc, {{" SOAP-ENC:arrayType=\"NS1:MedicamentoDTO[1]\"", ""}}),
       "SOAP-ENC:arrayType missing or not matching the items", "has no SOAP-ENC:arrayType"},
  };
  // The yardstick comes from the strict reading of the unedited document, so the lenient results
  // are measured against the documented form and not against each other.
  const std::string documented = dump(read(doc));
  for (const Deviant& c : cases) {
    SCOPED_TRACE(c.what);
    // Errors are caught for each case, so one wrong refusal is reported under its trace and the
    // remaining cases still run.
    try {
      const SoapRequest r = read_leniently(c.doc);
      EXPECT_NE(all_notes(r).find(c.note), std::string::npos) << all_notes(r);
      if (c.same_values) {
        EXPECT_EQ(dump(r), documented);
      }
    } catch (const RequestError& e) {
      ADD_FAILURE() << "the lenient reading refused it: " << e.what();
    }
    try {
      // The result is dropped because only the exception counts; returning at all is the failure.
      read(c.doc);
      ADD_FAILURE() << "the strict reading took it";
    } catch (const RequestError& e) {
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
      // Each of these deviations is the sender's doing, so the fault must be the Client one and
      // not a version or header fault.
      EXPECT_EQ(e.fault_code(), kFaultClient);
    }
  }
}

TEST(RequestReader, ReadsValuesLeftOutOrNilAsTheirDefaults) {
  const std::string doc = executar_solicitacao(sample());
  // Two ways to give no value are combined: the nuCrm element is absent, and qtPrescrita is there
  // but nil in place of its 1. Both must end in the type's default, "" for the text and 0.0 for
  // the number.
  const SoapRequest missing =
      read_leniently(edited(doc, {{"<nuCrm xsi:type=\"xsd:string\">12349</nuCrm>", ""},
                                  {"<qtPrescrita xsi:type=\"xsd:double\">1</qtPrescrita>",
                                   "<qtPrescrita xsi:nil=\"true\"/>"}}));
  EXPECT_EQ(missing.in0.text("nuCrm"), "");
  EXPECT_EQ(missing.in0.array("arrMedicamentoDTO")[0].number("qtPrescrita"), 0.0);
  // The array element stays in the document but is nil, and the medicine it held is then referred
  // to by nothing. The reader returns an empty array instead of failing.
  const SoapRequest nil_array =
      read_leniently(edited(doc, {{medicine_array(2), "<arrMedicamentoDTO xsi:nil=\"true\"/>"}}));
  EXPECT_TRUE(nil_array.in0.array("arrMedicamentoDTO").empty());
}

// What a client generated by a common Java SOAP stack sends: encodingStyle on
// the operation and each multiRef, not on the Body; every double as an href'd
// multiRef; null texts nil; the date in UTC with milliseconds.
std::string java_stack_request() {
  const std::string enc = "soapenv:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"";
  // Shared by the objects and the doubles. Each multiRef declares the soapenc and ns2 prefixes for
  // itself, so types such as ns2:MedicamentoDTO resolve inside it only.
  const std::string multi_ref =
      " soapenc:root=\"0\" " + enc +
      " xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\" xmlns:ns2=\"" +
      std::string(settings::kServiceNamespace) + "\"";
  std::string doubles;
  // The four texts that come before the first double in the declared order are written by hand;
  // the loop below adds what follows them.
  std::string medicine = "<multiRef id=\"id2\"" + multi_ref +
                         " xsi:type=\"ns2:MedicamentoDTO\">"
                         "<coCodigoBarra xsi:type=\"xsd:string\">7899095201484</coCodigoBarra>"
                         "<dsUnidApresentacao xsi:type=\"xsd:string\" xsi:nil=\"true\"/>"
                         "<inAutorizacaoEstorno xsi:type=\"xsd:string\" xsi:nil=\"true\"/>"
                         "<inAutorizacaoMedicamento xsi:type=\"xsd:string\" xsi:nil=\"true\"/>";
  // id0 and id1 are the two parameters and id2 is the medicine, so the doubles begin at id3.
  int next = 3;
  // Follows the declared order, so the fields are not noted as out of order. Texts are skipped
  // here because they are already written, except statusTransacao, which is declared between the
  // doubles.
  for (const FieldInfo& f : kMedicamentoDTO.fields) {
    if (f.kind == FieldKind::Double) {
      const std::string id = "id" + std::to_string(next++);
      // The three values that differ from zero repeat those of the sample request; otherwise the
      // dumps of both forms could not agree.
      const std::string value = f.name == "qtSolicitada"   ? "30.0"
                                : f.name == "qtPrescrita"  ? "1.0"
                                : f.name == "vlPrecoVenda" ? "0.99"
                                                           : "0.0";
      // Each double leaves an empty reference in the medicine and puts its value in a multiRef of
      // its own. The eleven doubles take id3 to id13, and the values are gathered apart so they
      // can follow the medicine in the Body.
      medicine += "<" + std::string(f.name) + " href=\"#" + id + "\"/>";
      doubles += "<multiRef id=\"" + id + "\"" + multi_ref + " xsi:type=\"xsd:double\">" + value +
                 "</multiRef>";
    } else if (f.name == "statusTransacao") {
      medicine += "<statusTransacao xsi:type=\"xsd:string\" xsi:nil=\"true\"/>";
    }
  }
  medicine += "</multiRef>";
  // The Body tag has no encodingStyle here; the operation and the multiRefs carry it instead. This
  // is the point at which the strict reading refuses the request.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body>"
         "<ns1:executarSolicitacao " +
         enc + " xmlns:ns1=\"" + std::string(settings::kServiceNamespace) +
         "\"><in0 href=\"#id0\"/><in1 href=\"#id1\"/></ns1:executarSolicitacao>"
         "<multiRef id=\"id0\"" +
         multi_ref +
         " xsi:type=\"ns2:SolicitacaoDTO\">"
         "<arrMedicamentoDTO xsi:type=\"soapenc:Array\" "
         "soapenc:arrayType=\"ns2:MedicamentoDTO[1]\">"
         "<item href=\"#id2\"/></arrMedicamentoDTO>"
         "<coSolicitacaoFarmacia xsi:type=\"xsd:string\">4711</coSolicitacaoFarmacia>"
         "<dnaEstacao xsi:type=\"xsd:string\">GBAS1-DNA</dnaEstacao>"
         "<dtEmissaoReceita xsi:type=\"xsd:dateTime\">2026-12-16T03:00:00.000Z</dtEmissaoReceita>"
         "<nuCnpj xsi:type=\"xsd:string\">11222333000181</nuCnpj>"
         "<nuCpf xsi:type=\"xsd:string\">55555555393</nuCpf>"
         "<nuCrm xsi:type=\"xsd:string\">12349</nuCrm>"
         "<sgUfCrm xsi:type=\"xsd:string\">MG</sgUfCrm></multiRef>"
         "<multiRef id=\"id1\"" +
         multi_ref +
         " xsi:type=\"ns2:UsuarioFarmaciaDTO\">"
         "<senhaFarmacia xsi:type=\"xsd:string\">segredo-1</senhaFarmacia>"
         "<senhaVendedor xsi:type=\"xsd:string\">demo-vendedor</senhaVendedor>"
         "<usuarioFarmacia xsi:type=\"xsd:string\">farmacia.demo</usuarioFarmacia>"
         "<usuarioVendedor xsi:type=\"xsd:string\">12345678909</usuarioVendedor></multiRef>" +
         medicine + doubles + "</soapenv:Body></soapenv:Envelope>";
}

TEST(RequestReader, ReadsWhatAJavaStackSendsAsTheDocumentedForm) {
  Solicitacao same = sample();
  // Dates are compared as text, so the documented request is given the same UTC spelling. Midnight
  // at -03:00 is the same instant but would make the dumps differ.
  same.emissao = "2026-12-16T03:00:00.000Z";
  const SoapRequest r = read_leniently(java_stack_request());
  // Equality also proves that the nil texts of this form and the empty texts of the documented one
  // come out the same.
  EXPECT_EQ(dump(r), dump(read(executar_solicitacao(same))));
  const std::string notes = all_notes(r);
  // The counts follow from the document: eleven doubles by href give three names "and 8 more"; the
  // root attribute sits on three objects and eleven doubles, fourteen in all, hence "and 11 more";
  // four nil texts give "and 1 more". The encodingStyle note names an element once, however many
  // multiRefs carry it.
  for (const char* note :
       {"encodingStyle declared on another element than the Body: <executarSolicitacao>, "
        "<multiRef>\n",
        "attribute beyond the documented ones, ignored: SolicitacaoDTO (id \"id0\") soapenc:root, "
        "MedicamentoDTO (id \"id2\") soapenc:root, MedicamentoDTO (id \"id2\") field "
        "<qtAutorizada> soapenc:root and 11 more\n",
        "simple value given as an href to a multi-ref element: MedicamentoDTO (id \"id2\") field "
        "<qtAutorizada>, MedicamentoDTO (id \"id2\") field <qtDevolvida>, MedicamentoDTO (id "
        "\"id2\") field <qtEstornada> and 8 more\n",
        "xsi:nil on a text or number, read as empty or 0: MedicamentoDTO (id \"id2\") field "
        "<dsUnidApresentacao>, MedicamentoDTO (id \"id2\") field <inAutorizacaoEstorno>, "
        "MedicamentoDTO (id \"id2\") field <inAutorizacaoMedicamento> and 1 more\n"}) {
    EXPECT_NE(notes.find(note), std::string::npos) << notes;
  }
  // The exact number makes the test fail on a fifth kind of note, which the searches above would
  // let pass.
  EXPECT_EQ(r.notes.size(), 4u) << notes;
  try {
    read(java_stack_request());
    FAIL() << "the strict reading took it";
  } catch (const RequestError& e) {
    // The request deviates in several ways, but the strict reading stops at this one, so the whole
    // message is compared.
    EXPECT_STREQ(e.what(), "The Body carries no encodingStyle attribute");
  }
}

// Valid in both readings and without a note: the documented form leaves these open.
TEST(RequestReader, TakesDocumentedVariantsWithoutANote) {
  // The variants change the date-time's zone and fraction, write 0.99 as 9.9E-1, add an XML
  // comment between the parameters and wrap a text in CDATA. None of these is a deviation, so none
  // may leave a trace in the notes.
  const std::string doc = executar_solicitacao(sample());
  const std::string variants[] = {
      edited(doc, {{"2026-12-16T00:00:00.000-03:00", "2026-12-16T03:00:00.000Z"}}),
      edited(doc, {{"2026-12-16T00:00:00.000-03:00", "2026-12-16T00:00:00-03:00"}}),
      edited(doc, {{"2026-12-16T00:00:00.000-03:00", "2026-12-16T00:00:00.123456+05:30"}}),
      edited(doc, {{"2026-12-16T00:00:00.000-03:00", "2026-12-16T00:00:00"}}),
      edited(doc, {{">30<", ">30.0<"}, {">0.99<", ">9.9E-1<"}}),
      edited(doc, {{"<in0 href=\"#1\"/>", "<in0 href=\"#1\"/><!-- the request -->"}}),
      edited(doc, {{">12349<", "><![CDATA[12349]]><"}}),
  };
  for (const std::string& variant : variants) {
    for (const Reading reading : {Reading::Strict, Reading::Lenient}) {
      try {
        // Comparing with an empty list prints the unexpected notes when the check fails, which a
        // test for emptiness would not.
        EXPECT_EQ(read(variant, reading).notes, std::vector<std::string>{}) << variant;
      } catch (const RequestError& e) {
        ADD_FAILURE() << e.what() << "\n" << variant;
      }
    }
  }
}

// Must equal the client's own text to the letter, as it is searched for in the document.
const std::string kParams = "<in0 href=\"#1\"/><in1 href=\"#4\"/>";
// Built from kParams when the program starts. Constants within one source file are initialised
// from top to bottom, so it has to stay below kParams.
const std::string kCall = "<NS1:executarSolicitacao>" + kParams + "</NS1:executarSolicitacao>";

// Both readings must refuse a case with the same fault code; only the wording may differ. An empty
// lenient_message means that message holds for both, and a case that sets it has to state the code
// as well, since the members are given by position.
struct Malformed {
  const char* what;
  std::string from;  // replaced, first occurrence, in the phase-1 request
  std::string to;
  std::string_view message;  // part of the fault string
  std::string_view code = kFaultClient;
  std::string_view lenient_message = {};  // when the lenient reading says it otherwise
};

TEST(RequestReader, RefusesWhatIsNoRequestOfTheServiceInEitherReading) {
  // The lenient wording differs where leniency gets past the strict objection and meets the real
  // one. With nuCrm repeated, the strict reading expects sgUfCrm next and reports the order; the
  // lenient one accepts any order and so reports the repetition. Likewise a nil parameter is to
  // the strict reading just an unexpected attribute, while the lenient one knows xsi:nil and says
  // that an object is needed.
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
      {"another encodingStyle",
       "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"",
       "SOAP-ENV:encodingStyle=\"http://example.org/enc\"", "not the SOAP 1.1 encoding"},
      {"another encodingStyle on the operation", kCall,
       "<NS1:executarSolicitacao SOAP-ENV:encodingStyle=\"http://example.org/enc\">" + kParams +
           "</NS1:executarSolicitacao>",
       "<executarSolicitacao> carries the unexpected attribute SOAP-ENV:encodingStyle",
       kFaultClient, "not the SOAP 1.1 encoding"},
      // The operation and its parameters
      {"an unqualified operation", kCall,
       "<executarSolicitacao>" + kParams + "</executarSolicitacao>",
       "not in the service namespace"},
      {"an unknown operation", kCall, "<NS1:executarVenda>" + kParams + "</NS1:executarVenda>",
       "No such operation 'executarVenda'"},
      {"a third parameter", kParams, kParams + "<in2 href=\"#4\"/>",
       "exactly the parameters <in0> and <in1>"},
      {"a parameter of another name", "<in1 href=\"#4\"/>", "<arg1 href=\"#4\"/>",
       "exactly the parameters <in0> and <in1>"},
      {"a nil parameter", "<in1 href=\"#4\"/>", "<in1 xsi:nil=\"true\"/>",
       "in1 carries the unexpected attribute xsi:nil", kFaultClient,
       "in1 is nil; the service needs a UsuarioFarmaciaDTO"},
      {"an href to nothing", "<in1 href=\"#4\"/>", "<in1 href=\"#9\"/>", "refers to no element"},
      {"an href without #", "<in1 href=\"#4\"/>", "<in1 href=\"4\"/>", "not of the form #id"},
      {"an href with content", "<in1 href=\"#4\"/>", "<in1 href=\"#4\">x</in1>",
       "must be empty besides its href"},
      {"text between elements", "<in0 href=\"#1\"/>", "<in0 href=\"#1\"/>junk",
       "holds content other than elements"},
      // The objects
      {"another class", "id=\"1\" xsi:type=\"NS1:SolicitacaoDTO\"",
       "id=\"1\" xsi:type=\"NS1:ConfirmacaoDTO\"", "expected the service's SolicitacaoDTO"},
      {"a class in another namespace", "id=\"1\" xsi:type=\"NS1:SolicitacaoDTO\"",
       "id=\"1\" xsi:type=\"xsd:SolicitacaoDTO\"", "expected the service's SolicitacaoDTO"},
      {"the base class of the credentials", "id=\"4\" xsi:type=\"NS1:UsuarioFarmaciaDTO\"",
       "id=\"4\" xsi:type=\"NS1:UsuarioDTO\"", "expected the service's UsuarioFarmaciaDTO"},
      {"an undeclared prefix", "id=\"1\" xsi:type=\"NS1:SolicitacaoDTO\"",
       "id=\"1\" xsi:type=\"NS7:SolicitacaoDTO\"", "prefix 'NS7'"},
      {"two objects with one id", "id=\"2\" xsi:type=\"NS1:MedicamentoDTO\"",
       "id=\"1\" xsi:type=\"NS1:MedicamentoDTO\"", "Two Body elements carry the id \"1\""},
      {"a Body element without id", "</SOAP-ENV:Body>", "<x/></SOAP-ENV:Body>", "carries no id"},
      {"an unknown attribute", "id=\"4\" xsi:type", "id=\"4\" color=\"red\" xsi:type",
       "carries the unexpected attribute color"},
      // The fields
      {"a wrong field type", "<nuCpf xsi:type=\"xsd:string\">", "<nuCpf xsi:type=\"xsd:int\">",
       "field <nuCpf> has xsi:type xsd:int; expected xsd:string"},
      {"an extra field", "</NS1:SolicitacaoDTO>",
       "<extra xsi:type=\"xsd:string\"></extra></NS1:SolicitacaoDTO>",
       "unexpected element <extra>"},
      {"a repeated field", "<nuCrm xsi:type=\"xsd:string\">12349</nuCrm>",
       "<nuCrm xsi:type=\"xsd:string\">12349</nuCrm><nuCrm xsi:type=\"xsd:string\">1</nuCrm>",
       "field <sgUfCrm> is out of order or qualified; found <nuCrm>", kFaultClient,
       "repeats the field <nuCrm>"},
      {"markup in a text", "<nuCrm xsi:type=\"xsd:string\">12349</nuCrm>",
       "<nuCrm xsi:type=\"xsd:string\"><b>12349</b></nuCrm>", "must hold text only"},
      {"a nil text with content", "<nuCrm xsi:type=\"xsd:string\">",
       "<nuCrm xsi:type=\"xsd:string\" xsi:nil=\"true\">", "unexpected attribute xsi:nil",
       kFaultClient, "is nil but not empty"},
      {"a decimal comma", ">0.99<", ">0,99<", "'0,99' is not a valid xsd:double"},
      {"an empty double", ">0.99<", "><", "'' is not a valid xsd:double"},
      {"a date as the client shows it", "2026-12-16T00:00:00.000-03:00", "16/12/2026",
       "'16/12/2026' is not a valid xsd:dateTime"},
      {"the thirtieth of February", "2026-12-16T00", "2026-02-30T00",
       "is not a valid xsd:dateTime"},
      {"a date-time typed as text", "<dtEmissaoReceita xsi:type=\"xsd:dateTime\">",
       "<dtEmissaoReceita xsi:type=\"xsd:string\">", "expected xsd:dateTime"},
      // The medicine array
      {"an arrayType of another class", "NS1:MedicamentoDTO[1]", "NS1:SolicitacaoDTO[1]",
       "does not name the service's MedicamentoDTO"},
      {"an arrayType without brackets", "NS1:MedicamentoDTO[1]", "NS1:MedicamentoDTO",
       "is not of the form type[n]"},
      {"an item that refers to the credentials", "<item href=\"#2\"/>", "<item href=\"#4\"/>",
       "expected the service's MedicamentoDTO"},
      {"a nil item", "<item href=\"#2\"/>", "<item xsi:nil=\"true\"/>",
       "item 1 carries the unexpected attribute xsi:nil", kFaultClient,
       "item 1 is nil; the service needs a MedicamentoDTO"},
      {"an item that refers to its holder", "<item href=\"#2\"/>", "<item href=\"#1\"/>",
       "refers to itself"},
      {"an href to an href", "id=\"2\" xsi:type", "id=\"2\" href=\"#4\" xsi:type",
       "refers to an element that refers further"},
      {"more objects than a request may hold", "<item href=\"#2\"/>",
       [] {
         std::string items;
         // The loop includes its bound and so makes 10001 items, one above the limit, all
         // referring to one medicine. The strict reading already fails on the declared size of 1.
         // The lenient one overlooks the size, so the limit has to stop it, which shows that
         // references count and not distinct objects.
         for (int i = 0; i <= 10'000; ++i) items += "<item href=\"#2\"/>";
         return items;
       }(),
       "does not match its 10001 item(s)", kFaultClient,
       "The request holds more than 10000 objects"},
  };
  const std::string doc = executar_solicitacao(sample());
  for (const Malformed& c : cases) {
    for (const Reading reading : {Reading::Strict, Reading::Lenient}) {
      // The trace names the case and the reading, since a failure of one reading alone would be
      // hard to place.
      SCOPED_TRACE(std::string(c.what) + (reading == Reading::Strict ? ", strict" : ", lenient"));
      // Only the first occurrence changes, so the from texts are chosen long enough to hit the
      // intended element, such as an id together with its type.
      const std::string bad = replaced(doc, c.from, c.to);
      const std::string_view message =
          reading == Reading::Lenient && !c.lenient_message.empty() ? c.lenient_message : c.message;
      try {
        read(bad, reading);
        ADD_FAILURE() << "read without error";
      } catch (const RequestError& e) {
        EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        // Most cases expect the Client fault; the SOAP 1.2 namespace and the header that must be
        // understood each have a code of their own.
        EXPECT_EQ(e.fault_code(), c.code);
      }
    }
  }
}

TEST(RequestReader, RefusesWhatIsNoXml) {
  const std::string doc = executar_solicitacao(sample());
  // Empty input, plain text and a document cut in half do not parse. The last one is well-formed,
  // but its root is no SOAP envelope, and it must end in the same exception type.
  for (const std::string& bad :
       {std::string(), std::string("garbage"), doc.substr(0, doc.size() / 2),
        std::string("<html><body>Hi</body></html>")}) {
    EXPECT_THROW(read(bad), RequestError) << bad;
  }
}

TEST(RequestReader, NeverQuotesATextFieldInItsError) {
  // Declares the password as a number. For a real number field the error quotes the rejected
  // value, as in "'0,99' is not a valid xsd:double", so a wrongly typed text is where a password
  // could slip into the message.
  const std::string bad =
      replaced(executar_solicitacao(sample()), "<senhaFarmacia xsi:type=\"xsd:string\">",
               "<senhaFarmacia xsi:type=\"xsd:double\">");
  try {
    read(bad);
    FAIL() << "read without error";
  } catch (const RequestError& e) {
    // Looks for the beginning of the password from sample(). The two must change together, or this
    // check would pass whatever the message says.
    EXPECT_EQ(std::string(e.what()).find("segredo"), std::string::npos) << e.what();
  }
}

TEST(XsdDateTime, AcceptsTheLexicalFormOnly) {
  // Covers the edges that are allowed: 29 February in a leap year, a negative year, a fraction of
  // any length, a missing zone, and 24:00:00 as the end of the day.
  for (const char* good :
       {"2026-12-16T00:00:00.000-03:00", "2026-12-16T10:20:30Z", "2024-02-29T23:59:59",
        "2026-12-16T00:00:00.5+05:30", "-0044-03-15T12:00:00", "2026-12-16T24:00:00"}) {
    EXPECT_TRUE(is_xsd_date_time(good)) << good;
  }
  // The counterparts, mostly one step beyond the edge: 29 February in 2025, month 13, minute 60, a
  // second after 24:00:00, a point without digits, and an offset of 15 hours or with a one-digit
  // hour. A date alone, a blank in place of the T and a two-digit year break the form itself.
  for (const char* bad : {"", "2026-12-16", "2026-13-01T00:00:00", "2025-02-29T00:00:00",
                          "2026-12-16T25:00:00", "2026-12-16T00:60:00", "2026-12-16T00:00:00.",
                          "2026-12-16T00:00:00+3:00", "2026-12-16T00:00:00+15:00",
                          "2026-12-16 00:00:00", "26-12-16T00:00:00", "2026-12-16T24:00:01"}) {
    EXPECT_FALSE(is_xsd_date_time(bad)) << bad;
  }
}

}  // namespace
}  // namespace quenlar::sim
