/*
 * Feeds SOAP reply texts to read_reply and checks the object or the exception that comes out. Most
 * cases go through outcome, which flattens either result into one line of text, so that a table
 * row needs only a body and an expected string. The separate tests after the table cover what such
 * a line cannot show: the fields of a fault, shared object identity, limits on oversized input and
 * silence on standard error. The last test sends canned bodies through THTTPRIO, to show that the
 * client hands on the reader's object or error.
 */
#include "service/reply_reader.h"

#include <gtest/gtest.h>

#include <charconv>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "build_settings.h"
#include "service/soap_client.h"
#include "service/soap_errors.h"
#include "service/wsfarmaciapopular.h"

namespace quenlar {
namespace {

// The strings and tables below are built from this one during static initialization, which runs
// from top to bottom within a source file. It must therefore stay above them.
const std::string kNs = settings::kServiceNamespace;

// A reply object as one line: its class and every field that differs from
// its default, nested objects the same way, "none" for no object.
std::string dump(const TRemotable* object);

// Without a precision, to_chars writes the shortest text that reads back as the same double. That
// makes different spellings comparable: 30.0 and 30 both give "30", and 2.9700000000000002 gives
// "2.97". The longest such text of a double has 24 characters, so the buffer suffices and the
// error code needs no check.
std::string dump_double(double value) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end);
}

// Null slots are passed on to dump and show up as "none", so the position and number of the items
// stay visible, as in [none,MedicamentoDTO{coCodigoBarra=1}].
template <class T>
std::string dump_array(const std::vector<std::shared_ptr<T>>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + dump(items[i].get());
  return out + "]";
}

// Walks the class's field table, so the expected strings must list fields in the order of that
// table, not in the order of the XML. It recurses through dump_array and would not return for an
// object that held itself. An object with nothing but defaults gives "AutorizacaoDTO{}", which
// differs from "none" for no object at all.
std::string dump(const TRemotable* object) {
  if (object == nullptr) return "none";
  const ClassInfo& cls = object->class_info();
  std::string out = std::string(cls.xml_type) + "{";
  bool first = true;
  for (const FieldInfo& field : cls.fields) {
    // field.cref yields a variant of pointers to the member, and the lambda is instantiated once
    // for each pointer type. Each branch returns an empty string for the default value, which is
    // the sign for leaving the field out.
    const std::string value = std::visit(
        [](auto* member) -> std::string {
          using T = std::remove_cvref_t<decltype(*member)>;
          // The text goes in unescaped, so a value with commas or braces looks like structure in
          // the dump. Expected strings have to carry it just as it is.
          if constexpr (std::is_same_v<T, std::string>) {
            return *member;
          } else if constexpr (std::is_same_v<T, double>) {
            // Zero and a missing or nil element look the same in the dump. A case that has to tell
            // them apart must look at the object itself.
            return *member == 0 ? "" : dump_double(*member);
          } else if constexpr (std::is_same_v<T, std::int32_t>) {
            return *member == 0 ? "" : std::to_string(*member);
          } else if constexpr (std::is_same_v<T, DateTimeRef>) {
            // Compares the date by its text, so 2024-02-29T13:45:00.000Z must keep its zeros and
            // its zone. A null reference is the default and is left out.
            return *member ? (*member)->text() : "";
          } else {
            // Whatever type is left must be a vector of shared pointers; another kind of field
            // would not compile here until it got a branch of its own. Empty arrays, nil arrays
            // and absent arrays all disappear from the dump.
            return member->empty() ? "" : dump_array(*member);
          }
        },
        field.cref(*object));
    // Skipping must come before the separator is written, and first changes only after a field was
    // written. Otherwise leading defaults would leave a stray comma behind the brace.
    if (value.empty()) continue;
    out += (first ? "" : ",") + std::string(field.name) + "=" + value;
    first = false;
  }
  return out + "}";
}

// What a reading gives: the dumped reply object, or the error's class and
// message.
std::string outcome(const std::string& body, const OperationInfo& op = kExecutarSolicitacao,
                    const std::string& boundary = "") {
  // Handlers are tried from top to bottom, so a class derived from another one in this list has to
  // stand before it, or it would be reported under its base's name. An exception of a type not
  // listed here leaves outcome and makes the test fail.
  try {
    // read_reply takes the boundary before the operation, the reverse of outcome's own order. The
    // returned object lives until the end of this statement, by which time dump has copied
    // everything into its string.
    return dump(read_reply(body, boundary, op).get());
  } catch (const EDOMParseError& e) {
    // The prefix is spelled out by hand in each handler, so the expected strings check both the
    // type and the exact message.
    return std::string("EDOMParseError: ") + e.what();
  } catch (const ESOAPDomConvertError& e) {
    return std::string("ESOAPDomConvertError: ") + e.what();
  } catch (const EListError& e) {
    return std::string("EListError: ") + e.what();
  } catch (const ERemotableException& e) {
    return std::string("ERemotableException: ") + e.what();
  } catch (const EXMLDocError& e) {
    return std::string("EXMLDocError: ") + e.what();
  } catch (const EConvertError& e) {
    return std::string("EConvertError: ") + e.what();
  } catch (const EXSDateTimeException& e) {
    return std::string("EXSDateTimeException: ") + e.what();
  } catch (const EMimeError& e) {
    return std::string("EMimeError: ") + e.what();
  }
}

// Left open so that cases can add headers, several bodies or nothing at all. The prefixes soapenv,
// xsd and xsi are declared here and can be used in a body without further declaration. It holds no
// line break, which matters to cases that expect a line number in a parse error.
const std::string kEnvelopeOpen =
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";

// A SOAP 1.1 envelope around the body's content.
std::string envelope(const std::string& body) {
  return kEnvelopeOpen + "<soapenv:Body>" + body + "</soapenv:Body></soapenv:Envelope>";
}

// A response element around its content, in an envelope; after follows it in
// the body.
std::string response(const std::string& content, const std::string& after = "") {
  // The after text lands beside the response element, which is where the targets of href
  // references go. The element name stays the same even when a case reads the reply as
  // pesquisarAutorizacoes, so those cases also rely on the reader accepting a response element of
  // another name.
  return envelope("<ns1:executarSolicitacaoResponse xmlns:ns1=\"" + kNs + "\">" + content +
                  "</ns1:executarSolicitacaoResponse>" + after);
}

// The encoded multi-ref style of a Java SOAP stack: the return value and
// every medicine in multiRef elements after the response, out of id order,
// each declaring its own prefixes.
const std::string kJavaReply =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + kEnvelopeOpen +
    "\n <soapenv:Body>\n"
    "  <ns1:executarSolicitacaoResponse "
    "soapenv:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" xmlns:ns1=\"" +
    kNs +
    "\">\n"
    "   <executarSolicitacaoReturn href=\"#id0\"/>\n"
    "  </ns1:executarSolicitacaoResponse>\n"
    "  <multiRef id=\"id2\" soapenc:root=\"0\" "
    "soapenv:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xsi:type=\"ns3:MedicamentoDTO\" "
    "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\" xmlns:ns3=\"" +
    kNs +
    "\">\n"
    "   <coCodigoBarra xsi:type=\"xsd:string\">7891058017392</coCodigoBarra>\n"
    "   <dsUnidApresentacao xsi:type=\"xsd:string\">COMPRIMIDO</dsUnidApresentacao>\n"
    "   <inAutorizacaoEstorno xsi:type=\"xsd:string\" xsi:nil=\"true\"/>\n"
    "   <inAutorizacaoMedicamento xsi:type=\"xsd:string\">S</inAutorizacaoMedicamento>\n"
    "   <qtAutorizada xsi:type=\"xsd:double\">30.0</qtAutorizada>\n"
    "   <qtDevolvida xsi:type=\"xsd:double\">0.0</qtDevolvida>\n"
    "   <qtEstornada xsi:type=\"xsd:double\" xsi:nil=\"true\"/>\n"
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
    "  </multiRef>\n"
    "  <multiRef id=\"id0\" soapenc:root=\"0\" "
    "soapenv:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xsi:type=\"ns2:AutorizacaoDTO\" "
    "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\" xmlns:ns2=\"" +
    kNs +
    "\">\n"
    "   <arrMedicamentoDTO soapenc:arrayType=\"ns2:MedicamentoDTO[2]\" "
    "xsi:type=\"soapenc:Array\">\n"
    "    <arrMedicamentoDTO href=\"#id2\"/>\n"
    "    <arrMedicamentoDTO href=\"#id1\"/>\n"
    "   </arrMedicamentoDTO>\n"
    "   <coSolicitacaoFarmacia xsi:type=\"xsd:string\">4711</coSolicitacaoFarmacia>\n"
    "   <descMensagemErro xsi:type=\"xsd:string\">Autoriza&#xe7;&#xe3;o concedida"
    "</descMensagemErro>\n"
    "   <inAutorizacaoSolicitacao xsi:type=\"xsd:string\">00</inAutorizacaoSolicitacao>\n"
    "   <noPessoa xsi:type=\"xsd:string\">JOS&#xC9; DA CONCEI&#xC7;&#xC3;O</noPessoa>\n"
    "   <nuAutorizacao xsi:type=\"xsd:string\">20240000123</nuAutorizacao>\n"
    "  </multiRef>\n"
    "  <multiRef id=\"id1\" soapenc:root=\"0\" "
    "soapenv:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xsi:type=\"ns4:MedicamentoDTO\" "
    "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\" xmlns:ns4=\"" +
    kNs +
    "\">\n"
    "   <coCodigoBarra xsi:type=\"xsd:string\">7896422506496</coCodigoBarra>\n"
    "   <qtAutorizada xsi:type=\"xsd:double\">1.5E1</qtAutorizada>\n"
    "  </multiRef>\n"
    " </soapenv:Body>\n"
    "</soapenv:Envelope>\n";

// The dump of the element with id2, which the array in kJavaReply refers to first although its
// number is higher. The two nil fields and the four with 0.0 are missing here because dump leaves
// defaults out. The other medicine, id1, writes its quantity as 1.5E1, which the table expects as
// 15.
const std::string kJavaMedicine1 =
    "MedicamentoDTO{coCodigoBarra=7891058017392,dsUnidApresentacao=COMPRIMIDO,"
    "inAutorizacaoMedicamento=S,qtAutorizada=30,qtPrescrita=30,qtSolicitada=30,"
    "statusTransacao=A,vlPrecoSubsidiadoMS=2.97,vlPrecoSubsidiadoPaciente=0.33,"
    "vlPrecoVenda=3.3}";

// The same reply inline, as a C++ SOAP stack writes it: prefixes declared on
// the envelope, no xsi:type, items named "item", empty texts as <x/>, doubles
// with seventeen significant digits.
const std::string kInlineReply =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:ns1=\"" +
    kNs +
    "\">"
    "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
    "<ns1:executarSolicitacaoResponse><executarSolicitacaoReturn>"
    "<arrMedicamentoDTO SOAP-ENC:arrayType=\"ns1:MedicamentoDTO[1]\"><item>"
    "<coCodigoBarra>7891058017392</coCodigoBarra><dsUnidApresentacao/>"
    "<inAutorizacaoEstorno/><inAutorizacaoMedicamento>S</inAutorizacaoMedicamento>"
    "<qtAutorizada>30</qtAutorizada><qtDevolvida>0</qtDevolvida>"
    "<qtEstornada>0</qtEstornada><qtPrescrita>30</qtPrescrita>"
    "<qtSolicitada>30</qtSolicitada><statusTransacao/>"
    "<vlPrecoSubsidiadoMS>2.9700000000000002</vlPrecoSubsidiadoMS>"
    "<vlPrecoSubsidiadoPaciente>0.33000000000000002</vlPrecoSubsidiadoPaciente>"
    "<vlPrecoSubsidiadoPacientePosEstorno>0</vlPrecoSubsidiadoPacientePosEstorno>"
    "<vlPrecoVenda>3.2999999999999998</vlPrecoVenda>"
    "<vlrSubsidiadoMSPosEstorno>0</vlrSubsidiadoMSPosEstorno>"
    "<vlrTotalVendaPosEstorno>0</vlrTotalVendaPosEstorno>"
    "</item></arrMedicamentoDTO>"
    "<coSolicitacaoFarmacia>4711</coSolicitacaoFarmacia><descMensagemErro/>"
    "<inAutorizacaoSolicitacao>00</inAutorizacaoSolicitacao><noPessoa/>"
    "<nuAutorizacao>20240000123</nuAutorizacao>"
    "</executarSolicitacaoReturn></ns1:executarSolicitacaoResponse>"
    "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// A Java stack's fault: a prefixed code, unprefixed children and a detail with
// a multi-line stack trace.
const std::string kJavaFault = envelope(
    "<soapenv:Fault><faultcode>soapenv:Server.userException</faultcode>"
    "<faultstring>java.lang.NullPointerException</faultstring>"
    "<detail><ns1:stackTrace xmlns:ns1=\"http://example.org/fault\">"
    "java.lang.NullPointerException\n"
    "\tat service.Autorizador.executar(Autorizador.java:42)\n"
    "\tat service.ServicoSolicitacaoWS.executarSolicitacao(ServicoSolicitacaoWS.java:17)"
    "</ns1:stackTrace><ns2:hostname xmlns:ns2=\"http://example.org/fault\">h01</ns2:hostname>"
    "</detail></soapenv:Fault>");

// One array item, dumped as MedicamentoDTO{coCodigoBarra=1}, for cases about which items are
// counted. With one copy in a first arrMedicamentoDTO and two in a second one beside it, the
// expected array has one entry, because only the first element of a name is read. After a nil item
// the same medicine must stay in the second slot.
const std::string kMedicineOne = "<item><coCodigoBarra>1</coCodigoBarra></item>";

// Filled by position. A row that needs a boundary must therefore write out the operation too, even
// when it is the default one.
struct ReplyCase {
  // Used as the last part of the test name, where only letters, digits and underscores may stand,
  // and no name may occur twice.
  const char* name;
  std::string body;
  // Output of outcome for the body. Accented letters are compared as UTF-8 bytes, so this source
  // file must stay in UTF-8: the reference &#xe7; in a reply is expected as the two bytes of ç.
  std::string expected;
  // Points to an operation description that must outlive the table. It decides which class the
  // return element is read as, and so which field names count.
  const OperationInfo* op = &kExecutarSolicitacao;
  // Must match the delimiter used in the body, without the two leading hyphens. Rows that leave it
  // out pass a body that is the XML document itself.
  std::string boundary = "";
};

// GoogleTest finds this overload through the namespace of ReplyCase, so both must stay in the same
// one. Without it, a failure would print the raw bytes of the struct instead of the name of the
// case.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ReadReply : public ::testing::TestWithParam<ReplyCase> {};

// The whole line is compared, so a field that is unexpectedly filled fails a case just as a
// missing one does.
TEST_P(ReadReply, GivesTheObjectOrTheError) {
  const ReplyCase& c = GetParam();
  EXPECT_EQ(outcome(c.body, *c.op, c.boundary), c.expected);
}

// Expected wherever the question is which element was read; decoys in those replies carry other
// numbers, such as 9 or 2. The rows fix the choice of the result: a sole child of the response
// counts under any name, while among several children the first one called return or result, in
// any case, is taken. Two children with other names give "none".
const std::string kAutorizacao123 = "AutorizacaoDTO{nuAutorizacao=123}";

// A multipart/related body: the envelope first, then one attachment.
std::string multipart(const std::string& envelope_part, const std::string& length_header) {
  // The length header has to bring its own line end, because the "\r\n" after it is the empty line
  // that closes the part's headers. The text before the first delimiter must be skipped. The line
  // end before a delimiter belongs to the delimiter, so a Content-Length counts just the
  // envelope's bytes. The attachment holds the boundary text in the middle of a line, where it
  // does not delimit anything.
  return "preamble\r\n--MIME_b\r\nContent-Type: text/xml; charset=UTF-8\r\n"
         "Content-Transfer-Encoding: binary\r\nContent-Id: <env>\r\n" +
         length_header + "\r\n" + envelope_part +
         "\r\n--MIME_b\r\nContent-Type: application/octet-stream\r\n"
         "Content-Id: <att>\r\n\r\n\x01\x02--MIME_b-not-a-delimiter\r\n--MIME_b--\r\n";
}

const ReplyCase kCases[] = {
    // The two styles real stacks send.
    {"JavaMultiRef", kJavaReply,
     "AutorizacaoDTO{arrMedicamentoDTO=[" + kJavaMedicine1 +
         ",MedicamentoDTO{coCodigoBarra=7896422506496,qtAutorizada=15}],"
         "coSolicitacaoFarmacia=4711,descMensagemErro=Autorização concedida,"
         "inAutorizacaoSolicitacao=00,noPessoa=JOSÉ DA CONCEIÇÃO,nuAutorizacao=20240000123}"},
    {"InlineCppStack", kInlineReply,
     "AutorizacaoDTO{arrMedicamentoDTO=[MedicamentoDTO{coCodigoBarra=7891058017392,"
     "inAutorizacaoMedicamento=S,qtAutorizada=30,qtPrescrita=30,qtSolicitada=30,"
     "vlPrecoSubsidiadoMS=2.97,vlPrecoSubsidiadoPaciente=0.33,vlPrecoVenda=3.3}],"
     "coSolicitacaoFarmacia=4711,inAutorizacaoSolicitacao=00,nuAutorizacao=20240000123}"},
    {"JavaFault", kJavaFault, "ERemotableException: java.lang.NullPointerException"},
    {"JavaPesquisaWithDatesAndIntegers",
     envelope("<ns1:pesquisarAutorizacoesResponse xmlns:ns1=\"" + kNs +
              "\"><pesquisarAutorizacoesReturn href=\"#id0\"/>"
              "</ns1:pesquisarAutorizacoesResponse>"
              "<multiRef id=\"id1\" xsi:type=\"ns3:ItemPesquisaDTO\" xmlns:ns3=\"" +
              kNs +
              "\"><arrMedicamentoDTO><arrMedicamentoDTO><coCodigoBarra>9</coCodigoBarra>"
              "</arrMedicamentoDTO></arrMedicamentoDTO>"
              "<dtAutorizacao xsi:type=\"xsd:dateTime\">2024-02-29T13:45:00.000Z</dtAutorizacao>"
              "<dtRecebimento xsi:type=\"xsd:dateTime\" xsi:nil=\"true\"/>"
              "<nuAutorizacao>77</nuAutorizacao></multiRef>"
              "<multiRef id=\"id0\" xsi:type=\"ns2:RetornoPesquisaDTO\" xmlns:ns2=\"" +
              kNs +
              "\"><arrItemPesquisaDTO><arrItemPesquisaDTO href=\"#id1\"/></arrItemPesquisaDTO>"
              "<dataFim xsi:type=\"xsd:dateTime\" xsi:nil=\"true\"/>"
              "<dataInicio xsi:type=\"xsd:dateTime\">2024-01-01T00:00:00-03:00</dataInicio>"
              "<numeroPagina xsi:type=\"xsd:int\">-2</numeroPagina>"
              "<quantidadePaginas xsi:type=\"xsd:int\" xsi:nil=\"true\"/>"
              "<totalTransacoes xsi:type=\"xsd:int\">+2147483647</totalTransacoes></multiRef>"),
     "RetornoPesquisaDTO{arrItemPesquisaDTO=[ItemPesquisaDTO{arrMedicamentoDTO=["
     "MedicamentoDTO{coCodigoBarra=9}],dtAutorizacao=2024-02-29T13:45:00.000Z,"
     "nuAutorizacao=77}],dataInicio=2024-01-01T00:00:00-03:00,numeroPagina=-2,"
     "totalTransacoes=2147483647}",
     &kPesquisarAutorizacoes},

    // Response and return element.
    {"ReturnNamedReturnAmongOthers",
     response("<other><nuAutorizacao>9</nuAutorizacao></other>"
              "<return><nuAutorizacao>123</nuAutorizacao></return>"),
     kAutorizacao123},
    {"ReturnNamedResultInAnyCase",
     response("<a/><RESULT><nuAutorizacao>123</nuAutorizacao></RESULT><return/>"), kAutorizacao123},
    {"TwoChildrenOfOtherNames", response("<a/><b><nuAutorizacao>1</nuAutorizacao></b>"), "none"},
    {"ResponseWithoutChild", response("\n  "), "none"},
    {"ResponseWithTextOnly", response("text"), "none"},
    {"NilReturn", response("<r xsi:nil=\"true\"><nuAutorizacao>1</nuAutorizacao></r>"), "none"},
    {"NilReturnBehindHref", response("<r href=\"#a\"/>", "<x id=\"a\" xsi:nil=\"1\"/>"), "none"},
    {"HrefToNoId", response("<r href=\"#zz\"><nuAutorizacao>123</nuAutorizacao></r>"),
     kAutorizacao123},
    {"EmptyReturn", response("<r/>"), "AutorizacaoDTO{}"},
    {"ReturnTypedWithUnrelatedClass",
     response("<r xsi:type=\"q:MedicamentoDTO\" xmlns:q=\"" + kNs +
              "\"><nuAutorizacao>123</nuAutorizacao><coCodigoBarra>1</coCodigoBarra></r>"),
     kAutorizacao123},
    {"BodyWithCommentAndTextOnly", envelope("<!-- nothing -->text"), "none"},
    {"EnvelopeWithoutBody", kEnvelopeOpen + "<soapenv:Header/></soapenv:Envelope>", "none"},
    {"EchoesReadAndDropped",
     response("<in0><coSolicitacaoFarmacia>1</coSolicitacaoFarmacia></in0>"
              "<Return><nuAutorizacao>123</nuAutorizacao></Return><in1/>"),
     kAutorizacao123},
    {"EchoFailureFailsTheCall",
     response("<in0><arrMedicamentoDTO><item><qtSolicitada>x</qtSolicitada></item>"
              "</arrMedicamentoDTO></in0><return/>"),
     "EConvertError: 'x' is not a valid floating point value"},

    // Fields.
    {"FieldNameInOtherCaseIsIgnored",
     response("<r><NuAutorizacao>1</NuAutorizacao><nuautorizacao>2</nuautorizacao></r>"),
     "AutorizacaoDTO{}"},
    {"FirstOfTwoSameNamedFieldsCounts",
     response("<r><x:nuAutorizacao xmlns:x=\"urn:x\">123</x:nuAutorizacao>"
              "<nuAutorizacao>2</nuAutorizacao></r>"),
     kAutorizacao123},
    {"TextKeptUnchangedAndMarkupForOtherContent",
     response("<r><noPessoa>  a &amp; b  </noPessoa>"
              "<descMensagemErro>x<b>y</b><!--c--></descMensagemErro>"
              "<nuAutorizacao><![CDATA[1<2]]></nuAutorizacao><coSolicitacaoFarmacia>"
              "\n  </coSolicitacaoFarmacia></r>"),
     "AutorizacaoDTO{descMensagemErro=x<b>y</b><!--c-->,noPessoa=  a & b  ,"
     "nuAutorizacao=<![CDATA[1<2]]>}"},
    {"NilTextIsEmpty", response("<r><nuAutorizacao xsi:nil=\"true\">9</nuAutorizacao></r>"),
     "AutorizacaoDTO{}"},
    {"FieldBehindHref", response("<r><nuAutorizacao href=\"#n\"/></r>", "<s id=\"n\">123</s>"),
     kAutorizacao123},

    // Doubles.
    {"DoubleWithCommaFails",
     response("<r><arrMedicamentoDTO><item><qtAutorizada>30,5</qtAutorizada></item>"
              "</arrMedicamentoDTO></r>"),
     "EConvertError: '30,5' is not a valid floating point value"},
    {"DoubleWithSpacesAndExponent",
     response("<r><arrMedicamentoDTO><item><qtAutorizada>  30.5 </qtAutorizada>"
              "<qtDevolvida>3.05e+1</qtDevolvida><qtEstornada xsi:nil=\"true\"/>"
              "<qtPrescrita>-inf</qtPrescrita></item></arrMedicamentoDTO></r>"),
     "AutorizacaoDTO{arrMedicamentoDTO=[MedicamentoDTO{qtAutorizada=30.5,qtDevolvida=30.5,"
     "qtPrescrita=-inf}]}"},
    {"EmptyDoubleFails",
     response("<r><arrMedicamentoDTO><item><qtAutorizada/></item></arrMedicamentoDTO></r>"),
     "EConvertError: '' is not a valid floating point value"},

    // Arrays.
    {"ItemsOfAnyNameInDocumentOrder",
     response("<r><arrMedicamentoDTO><MedicamentoDTO><coCodigoBarra>1</coCodigoBarra>"
              "</MedicamentoDTO>text<!--c--><x:y xmlns:x=\"urn:x\"><coCodigoBarra>2"
              "</coCodigoBarra></x:y></arrMedicamentoDTO></r>"),
     "AutorizacaoDTO{arrMedicamentoDTO=[MedicamentoDTO{coCodigoBarra=1},"
     "MedicamentoDTO{coCodigoBarra=2}]}"},
    {"NilItemLeavesItsSlotEmpty",
     response("<r><arrMedicamentoDTO><item xsi:nil=\"TRUE\"/>" + kMedicineOne +
              "</arrMedicamentoDTO></r>"),
     "AutorizacaoDTO{arrMedicamentoDTO=[none,MedicamentoDTO{coCodigoBarra=1}]}"},
    {"EmptyArray", response("<r><arrMedicamentoDTO>\n</arrMedicamentoDTO></r>"),
     "AutorizacaoDTO{}"},
    {"NilArray",
     response("<r><arrMedicamentoDTO xsi:NULL=\"1\">" + kMedicineOne + "</arrMedicamentoDTO></r>"),
     "AutorizacaoDTO{}"},
    {"ItemsNeverFromRepeatedSiblings",
     response("<r><arrMedicamentoDTO>" + kMedicineOne + "</arrMedicamentoDTO><arrMedicamentoDTO>" +
              kMedicineOne + kMedicineOne + "</arrMedicamentoDTO></r>"),
     "AutorizacaoDTO{arrMedicamentoDTO=[MedicamentoDTO{coCodigoBarra=1}]}"},
    {"ItemPointingAtAnObjectOfAnotherClass",
     response("<r href=\"#top\"/>",
              "<m id=\"top\"><nuAutorizacao>123</nuAutorizacao>"
              "<arrMedicamentoDTO><i href=\"#top\"/></arrMedicamentoDTO></m>"),
     "AutorizacaoDTO{arrMedicamentoDTO=[MedicamentoDTO{}],nuAutorizacao=123}"},

    // Envelope.
    {"Soap12Envelope",
     "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body>"
     "<m:r xmlns:m=\"urn:m\"><x><nuAutorizacao>123</nuAutorizacao></x></m:r>"
     "</e:Body></e:Envelope>",
     kAutorizacao123},
    {"EnvelopeOfAnotherNamespace", "<e:Envelope xmlns:e=\"urn:other\"><e:Body/></e:Envelope>",
     "ESOAPDomConvertError: DocumentElement http://schemas.xmlsoap.org/soap/envelope/:Envelope "
     "expected, urn:other:Envelope found"},
    {"XhtmlPage",
     "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
     "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n"
     "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>Erro 502</p></body></html>",
     "ESOAPDomConvertError: DocumentElement http://schemas.xmlsoap.org/soap/envelope/:Envelope "
     "expected, http://www.w3.org/1999/xhtml:html found"},
    {"EnvelopeWithoutChild", kEnvelopeOpen + "\n \n</soapenv:Envelope>",
     "ESOAPDomConvertError: Invalid SOAP request"},
    {"SecondBody",
     kEnvelopeOpen + "<soapenv:Body><r><x/></r></soapenv:Body><soapenv:Body/></soapenv:Envelope>",
     "ESOAPDomConvertError: Invalid SOAP response"},
    {"DuplicateIdsEvenUnreferenced",
     kEnvelopeOpen + "<soapenv:Header><h id=\"a\"/></soapenv:Header><soapenv:Body>"
                     "<r><x id=\"a\"/></r></soapenv:Body></soapenv:Envelope>",
     "EListError: Duplicates not allowed"},

    // Header entries.
    {"MustUnderstandOne",
     kEnvelopeOpen + "<soapenv:Header><s:Session xmlns:s=\"urn:s\" mustUnderstand=\"1\"/>"
                     "</soapenv:Header><soapenv:Body/></soapenv:Envelope>",
     "ERemotableException: Soap header Session with attribute 'mustUnderstand' set to true was "
     "not handled"},
    {"MustUnderstandTrueBehindHref",
     kEnvelopeOpen + "<soapenv:Header><h href=\"#t\"/></soapenv:Header><soapenv:Body>"
                     "<Token id=\"t\" mustUnderstand=\"True\"/></soapenv:Body></soapenv:Envelope>",
     "ERemotableException: Soap header Token with attribute 'mustUnderstand' set to true was not "
     "handled"},
    {"MustUnderstandZeroOrPrefixedIsIgnored",
     kEnvelopeOpen + "<soapenv:Header><a mustUnderstand=\"0\"/>"
                     "<b soapenv:mustUnderstand=\"1\"/></soapenv:Header><soapenv:Body>"
                     "<r><x><nuAutorizacao>123</nuAutorizacao></x></r></soapenv:Body>"
                     "</soapenv:Envelope>",
     kAutorizacao123},
    {"HeaderAfterBodyReadAfterIt",
     kEnvelopeOpen + "<soapenv:Body><r><x/></r></soapenv:Body><soapenv:Header>"
                     "<a mustUnderstand=\"1\"/></soapenv:Header></soapenv:Envelope>",
     "ERemotableException: Soap header a with attribute 'mustUnderstand' set to true was not "
     "handled"},

    // Faults.
    {"FaultChildrenInAnyCaseLastCounts",
     envelope("<soapenv:Fault><FAULTCODE>first</FAULTCODE><x:FaultString xmlns:x=\"urn:x\">"
              "old</x:FaultString><faultSTRING><![CDATA[Acesso negado]]></faultSTRING>"
              "</soapenv:Fault>"),
     "ERemotableException: Acesso negado"},
    {"FaultWithEmptyStringTakesTheDetail",
     envelope("<soapenv:Fault><faultcode>soapenv:Server</faultcode><faultstring/>"
              "<detail><erro>Cupom inv&#xe1;lido</erro></detail></soapenv:Fault>"),
     "ERemotableException: <detail><erro>Cupom inválido</erro></detail>"},
    {"FaultWithoutStringOrDetailTakesItself",
     envelope("<soapenv:Fault><faultcode>c</faultcode></soapenv:Fault>"),
     "ERemotableException: <soapenv:Fault><faultcode>c</faultcode></soapenv:Fault>"},
    {"Soap12FaultFallsBackToItsDetail",
     "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body><e:Fault>"
     "<e:Code><e:Value>e:Sender</e:Value></e:Code><e:Reason><e:Text>r</e:Text></e:Reason>"
     "<e:Detail>d</e:Detail></e:Fault></e:Body></e:Envelope>",
     "ERemotableException: <e:Detail>d</e:Detail>"},
    {"FaultStringWithElements",
     envelope("<soapenv:Fault><soapenv:faultstring>a<b/></soapenv:faultstring></soapenv:Fault>"),
     "EXMLDocError: Element \"soapenv:faultstring\" does not contain a single text node"},
    {"FaultEndsTheReadingBeforeLaterHeaders",
     kEnvelopeOpen + "<soapenv:Body><soapenv:Fault><faultstring>f</faultstring>"
                     "</soapenv:Fault></soapenv:Body><soapenv:Header><a mustUnderstand=\"1\"/>"
                     "</soapenv:Header></soapenv:Envelope>",
     "ERemotableException: f"},

    // Values of pesquisarAutorizacoes.
    {"IntegerWithFraction", response("<r><numeroPagina>1.5</numeroPagina></r>"),
     "EConvertError: '1.5' is not a valid integer value", &kPesquisarAutorizacoes},
    {"DateTimeNotXmlSchema", response("<r><dataFim>2024-02-30T00:00:00</dataFim></r>"),
     "EXSDateTimeException: '2024-02-30T00:00:00' is not a valid XML Schema dateTime",
     &kPesquisarAutorizacoes},

    // Documents that do not parse.
    {"MalformedBody",
     kEnvelopeOpen + "\n<soapenv:Body><r>\n  <x><nuAutorizacao>1</nuAutorizacao></r>\n"
                     "</soapenv:Body></soapenv:Envelope>",
     "EDOMParseError: Opening and ending tag mismatch: x line 3 and r\r\nLine: 3\r\n"
     "  <x><nuAutorizacao>1</nuAutorizacao></r"},
    {"TruncatedBody", kJavaReply.substr(0, kJavaReply.find("7891058017392") + 2),
     "EDOMParseError: Premature end of data in tag coCodigoBarra line 8\r\nLine: 8\r\n"
     "   <coCodigoBarra xsi:type=\"xsd:string\">"},
    {"EmptyDocument", "", "EDOMParseError: Document is empty\r\nLine: 1\r\n"},
    {"HtmlErrorPage", "<html><body>502 Bad Gateway<br></body></html>",
     "EDOMParseError: Opening and ending tag mismatch: br line 1 and body\r\nLine: 1\r\n"
     "<html><body>502 Bad Gateway<br></body></"},

    // Multipart replies.
    {"MultipartWithContentLength",
     multipart(response("<r><nuAutorizacao>123</nuAutorizacao></r>"),
               "Content-Length: " +
                   std::to_string(response("<r><nuAutorizacao>123</nuAutorizacao></r>").size()) +
                   "\r\n"),
     kAutorizacao123, &kExecutarSolicitacao, "MIME_b"},
    {"MultipartUpToTheNextBoundary",
     multipart(response("<r><nuAutorizacao>123</nuAutorizacao></r>"), ""), kAutorizacao123,
     &kExecutarSolicitacao, "MIME_b"},
    {"MultipartShorterThanContentLength",
     "--MIME_b\r\nContent-Length: 99\r\n\r\n<x/>\r\n--MIME_b--\r\n",
     "EMimeError: Insufficient data for Content-Length", &kExecutarSolicitacao, "MIME_b"},
};

// The lambda turns the row's name into the test's name, for example
// Replies/ReadReply.GivesTheObjectOrTheError/JavaMultiRef, so that a single row can be picked with
// a filter.
INSTANTIATE_TEST_SUITE_P(Replies, ReadReply, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quenlar

namespace quenlar {
namespace {

// The table compares only the message of a fault; this test looks at the other members of the
// exception, for a full fault, a sparse one and a refused header. The table's suite is registered
// with the prefix Replies/, so these plain tests can use the name ReadReply beside it.
TEST(ReadReply, FaultCarriesCodeActorAndDetail) {
  try {
    read_reply(kJavaFault, "", kExecutarSolicitacao);
    // Reached only when nothing was thrown. Without it, a reader that accepted the fault as a
    // normal reply would pass, since all the checks stand in the handler.
    FAIL() << "no fault raised";
  } catch (const ERemotableException& e) {
    EXPECT_STREQ(e.what(), "java.lang.NullPointerException");
    // The code keeps its prefix as written; it is not resolved to a namespace.
    EXPECT_EQ(e.FaultCode, "soapenv:Server.userException");
    EXPECT_EQ(e.FaultActor, "");
    // The detail is kept as markup, with the detail element itself, the namespace declarations of
    // its children and the line breaks of the stack trace.
    EXPECT_EQ(e.FaultDetail,
              "<detail><ns1:stackTrace xmlns:ns1=\"http://example.org/fault\">"
              "java.lang.NullPointerException\n"
              "\tat service.Autorizador.executar(Autorizador.java:42)\n"
              "\tat service.ServicoSolicitacaoWS.executarSolicitacao(ServicoSolicitacaoWS.java:17)"
              "</ns1:stackTrace><ns2:hostname xmlns:ns2=\"http://example.org/fault\">h01"
              "</ns2:hostname></detail>");
    // Joining the three strings checks with one comparison that all of them are empty, as the
    // reply has nothing to fill them with.
    EXPECT_EQ(e.FaultReasonLang + e.FaultNode + e.FaultRole, "");
  }
  try {
    // The mixed case of faultActor is deliberate input: the children of a fault are matched
    // without regard to case. There is neither a faultstring nor a detail here.
    read_reply(envelope("<soapenv:Fault><faultActor>urn:gw</faultActor><faultcode>c</faultcode>"
                        "</soapenv:Fault>"),
               "", kExecutarSolicitacao);
    FAIL() << "no fault raised";
  } catch (const ERemotableException& e) {
    EXPECT_EQ(e.FaultActor, "urn:gw");
    EXPECT_EQ(e.FaultCode, "c");
    // Stays empty even though the message of such a fault falls back to the markup of the fault
    // element, as a row of the table shows. The fallback must not leak into this member.
    EXPECT_EQ(e.FaultDetail, "");
  }
  try {
    // The envelope has no body at all, so the refusal has to come from reading the header alone.
    read_reply(kEnvelopeOpen +
                   "<soapenv:Header><a mustUnderstand=\"true\"/></soapenv:Header>"
                   "</soapenv:Envelope>",
               "", kExecutarSolicitacao);
    FAIL() << "no fault raised";
  } catch (const ERemotableException& e) {
    // This code is set by the reader, as the reply holds no fault that could supply one.
    EXPECT_EQ(e.FaultCode, "MustUnderstand");
  }
}

// Equal contents would not be enough here: an element referred to twice must be built once and
// shared, at each level of the reply. A caller that changes such an object sees the change in all
// the places that hold it.
TEST(ReadReply, TwoReferencesGiveTheVerySameObject) {
  // The cast does no check at run time. It holds because kPesquisarAutorizacoes makes the reader
  // build a RetornoPesquisaDTO as the root, and a null result would stay null.
  const auto reply = std::static_pointer_cast<RetornoPesquisaDTO>(read_reply(
      response("<r><arrItemPesquisaDTO><i href=\"#item\"/><i href=\"#item\"/>"
               "</arrItemPesquisaDTO><dataFim href=\"#day\"/><dataInicio href=\"#day\"/></r>",
               "<x id=\"item\"><dtAutorizacao href=\"#day\"/><arrMedicamentoDTO>"
               "<m href=\"#med\"/><m href=\"#med\"/></arrMedicamentoDTO></x>"
               "<x id=\"med\"><coCodigoBarra>1</coCodigoBarra></x>"
               "<x id=\"day\">2024-01-01T00:00:00</x>"),
      "", kPesquisarAutorizacoes));
  ASSERT_NE(reply, nullptr);
  // An assertion that stops the test, because the lines below index into the array.
  ASSERT_EQ(reply->arrItemPesquisaDTO.size(), 2u);
  // Comparing shared pointers compares addresses, so two equal copies would fail.
  EXPECT_EQ(reply->arrItemPesquisaDTO[0], reply->arrItemPesquisaDTO[1]);
  // A plain reference into the reply, valid as long as reply keeps the object alive.
  const ItemPesquisaDTO& item = *reply->arrItemPesquisaDTO[0];
  ASSERT_EQ(item.arrMedicamentoDTO.size(), 2u);
  EXPECT_EQ(item.arrMedicamentoDTO[0], item.arrMedicamentoDTO[1]);
  EXPECT_EQ(item.arrMedicamentoDTO[0]->coCodigoBarra, "1");
  // Needed before the comparisons: two null dates would be equal as well and would let them pass.
  ASSERT_NE(reply->dataFim, nullptr);
  EXPECT_EQ(reply->dataFim, reply->dataInicio);
  // The same date is also shared across levels, between the root and an object nested inside it.
  EXPECT_EQ(reply->dataFim, item.dtAutorizacao);
  // The text had no zone, and none is added.
  EXPECT_EQ(reply->dataFim->text(), "2024-01-01T00:00:00");
}

// References that lead back to an element already being read: every reference
// is read as the class its place declares, and no object ever holds itself.
TEST(ReadReply, ReferencesBackToTheirOwnElementEnd) {
  // One element serves as the target for three classes, and each class picks out just the children
  // it has fields for. The value 0 of codigoRetorno appears in the dump because it is read as
  // text; a number would have been left out as a default.
  const std::string top =
      "<t id=\"top\"><codigoRetorno>0</codigoRetorno><coCodigoBarra>7</coCodigoBarra>"
      "<arrItemPesquisaDTO><i href=\"#top\"/></arrItemPesquisaDTO>"
      "<arrMedicamentoDTO><m href=\"#top\"/></arrMedicamentoDTO></t>";
  // Traced: #top is first read as RetornoPesquisaDTO, its array item leads back to #top as
  // ItemPesquisaDTO, and the item in that one's array leads there again as MedicamentoDTO, which
  // takes coCodigoBarra=7 and ends the chain. The result is three separate objects made from one
  // element.
  EXPECT_EQ(outcome(response("<r href=\"#top\"/>", top), kPesquisarAutorizacoes),
            "RetornoPesquisaDTO{arrItemPesquisaDTO=[ItemPesquisaDTO{arrMedicamentoDTO=["
            "MedicamentoDTO{coCodigoBarra=7}]}],codigoRetorno=0}");
}

// Hostile documents fail with a parse error, a bounded amount of work and
// memory, or read without touching anything outside the reply.
TEST(ReadReply, HostileDocumentsStayBounded) {
  // Entity a stands for ten characters, and each of the nine entities b to j repeats the one
  // before it ten times. Expanding j in full would take 10 to the power of 10 characters, from a
  // document of less than a kilobyte.
  std::string bomb = "<!DOCTYPE e [<!ENTITY a \"aaaaaaaaaa\">";
  std::string previous = "a";
  for (char level = 'b'; level <= 'j'; ++level) {
    bomb += std::string("<!ENTITY ") + level + " \"";
    for (int i = 0; i < 10; ++i) bomb += "&" + previous + ";";
    bomb += "\">";
    // The next round must refer to the entity just declared; without this step all levels would
    // repeat a, and nothing would grow beyond a hundred characters.
    previous = std::string(1, level);
  }
  bomb += "]>" + response("<r><noPessoa>&j;</noPessoa></r>");
  // No entity here refers back to itself; the parser uses this wording for excessive expansion
  // too. The expectation depends on the parser's own text and may have to follow it when the
  // library changes.
  const std::string loop = "EDOMParseError: Detected an entity reference loop\r\nLine: 1\r\n";
  // Only the start is compared, because the message goes on with an excerpt of the document. A
  // shorter result is no problem for substr, which then returns all of it.
  EXPECT_EQ(outcome(bomb).substr(0, loop.size()), loop);

  std::string deep;
  // The tags are never closed. The parser must stop at its nesting limit of 256, long before it
  // could complain about missing end tags.
  for (int i = 0; i < 100000; ++i) deep += "<d>";
  const std::string depth =
      "EDOMParseError: Excessive depth in document: 256 use XML_PARSE_HUGE option\r\nLine: 1\r\n";
  EXPECT_EQ(outcome(response("<r>" + deep)).substr(0, depth.size()), depth);

  const std::string external =
      "<!DOCTYPE e [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>" +
      response("<r><noPessoa>&x;</noPessoa><nuAutorizacao>1</nuAutorizacao></r>");
  // The reference stays in the field as the literal text &x;, so nothing of the file it names
  // reaches the reply. The field after it shows that reading goes on normally.
  EXPECT_EQ(outcome(external), "AutorizacaoDTO{noPessoa=&x;,nuAutorizacao=1}");

  // Every one of many objects refers to one large array: the references would
  // multiply the reply's size by thousands.
  const std::string item = "<i><arrMedicamentoDTO href=\"#all\"/></i>";
  std::string items;
  // Adds one ItemPesquisaDTO per round, and each of them takes its medicines from the same
  // element, the one with the id "all".
  for (int i = 0; i < 3000; ++i) items += item;
  std::string medicines;
  // Read in full, 3000 items with 3000 medicines each would need 9,000,000 array slots, from a
  // document of about 130 KB. Sharing the medicine objects would not help, as each item has an
  // array of its own.
  for (int i = 0; i < 3000; ++i) medicines += "<m/>";
  EXPECT_EQ(outcome(response("<r><arrItemPesquisaDTO>" + items + "</arrItemPesquisaDTO></r>",
                             "<a id=\"all\">" + medicines + "</a>"),
                    kPesquisarAutorizacoes),
            "ESOAPDomConvertError: Too many references in SOAP response");
  // A few references to one array are read in full.
  const auto shared = std::static_pointer_cast<RetornoPesquisaDTO>(read_reply(
      response("<r><arrItemPesquisaDTO>" + item + item + item + "</arrItemPesquisaDTO></r>",
               "<a id=\"all\">" + medicines + "</a>"),
      "", kPesquisarAutorizacoes));
  // Three references make 9000 slots, which the limit must still allow. The check also guards the
  // index in the next line.
  ASSERT_EQ(shared->arrItemPesquisaDTO.size(), 3u);
  // Looks at the last of the three arrays, where a limit that cut the reading short would show
  // first.
  EXPECT_EQ(shared->arrItemPesquisaDTO[2]->arrMedicamentoDTO.size(), 3000u);
}

// A body in an encoding that cannot be decoded fails with the parse error and
// prints nothing of the parser's own on standard error.
TEST(ReadReply, UndecodableEncodingFailsQuietly) {
  const std::string body = "<?xml version=\"1.0\" encoding=\"EBCDIC-US\"?><a>x</a>";
  // Each capture has to be ended by GetCapturedStderr before another one can start, so nothing
  // that might leave the test may stand between the two calls.
  testing::internal::CaptureStderr();
  // Goes through outcome, which turns the expected exception into text; a throw at this point
  // would skip the end of the capture.
  const std::string result = outcome(body);
  const std::string printed = testing::internal::GetCapturedStderr();
  // The first 15 characters are the class name with its colon. The rest is the parser's wording,
  // which this test leaves open.
  EXPECT_EQ(result.substr(0, 15), "EDOMParseError:");
  EXPECT_EQ(printed, "");
}

// A transport that answers every request with one canned body.
class CannedTransport : public SoapTransport {
 public:
  // Takes the text by value and moves it into place, so a caller may pass either a constant or a
  // temporary.
  explicit CannedTransport(std::string body) : body_(std::move(body)) {}
  ExchangeReply exchange(const std::string&, const std::string&, const std::string&) override {
    // Ignores the request and returns a copy of the body, so the object can answer any number of
    // calls. The content type names no boundary, so the body is taken as plain XML and not as
    // multipart.
    return {body_, "text/xml; charset=utf-8", ""};
  }
  // An empty reply is enough, because the calls tested below get their content from exchange.
  ExchangeReply fetch(const std::string&) override { return {}; }

 private:
  std::string body_;
};

// Covers the three ways a call can end: with an object, with an exception and with a null pointer.
TEST(THTTPRIO, CallReturnsTheReaderObjectOrError) {
  // Left at their defaults, since the canned answers do not depend on what is sent.
  SolicitacaoDTO request;
  UsuarioFarmaciaDTO user;
  // The client takes ownership of its transport, so each scenario builds a new pair of client and
  // transport.
  THTTPRIO java(std::make_unique<CannedTransport>(kJavaReply));
  const std::shared_ptr<AutorizacaoDTO> reply = java.executarSolicitacao(&request, &user);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->nuAutorizacao, "20240000123");
  // Stops the test before the array is indexed if the count is wrong.
  ASSERT_EQ(reply->arrMedicamentoDTO.size(), 2u);
  // An exact comparison is right here: the reply's text "2.97" and the literal are both converted
  // to the nearest double, which is the same one. Item 0 is the medicine with id2, the first
  // reference in the array.
  EXPECT_EQ(reply->arrMedicamentoDTO[0]->vlPrecoSubsidiadoMS, 2.97);

  THTTPRIO faulty(std::make_unique<CannedTransport>(kJavaFault));
  // The reader's exception must pass through the client with its type intact, so that callers can
  // catch it as a fault.
  EXPECT_THROW(faulty.executarSolicitacao(&request, &user), ERemotableException);
  THTTPRIO empty(std::make_unique<CannedTransport>(response("")));
  // A response element without a child is no error. The call returns null, so a caller has to
  // check the pointer before using the reply.
  EXPECT_EQ(empty.executarSolicitacao(&request, &user), nullptr);
}

}  // namespace
}  // namespace quenlar
