// The getter's WSDL mode: reading the SOAP address of the service's port from
// a description, and a client that fetches the description before its call.
#include "service/service_description.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/soap_client.h"
#include "service/soap_errors.h"

namespace quenlar {
namespace {

using ::testing::HasSubstr;

// Stands for the place a description came from: soap_address_of quotes it in its errors, and the
// WSDL mode tests use it as the address to fetch.
constexpr const char* kWhere = "https://h.test/svc?wsdl";

// A description with the given ports inside the service element.
std::string description(const std::string& ports,
                        const std::string& service = "ServicoSolicitacaoWSService") {
  // The prefixes soap and wsdlsoap are bound to the same namespace, while soap12 and http have
  // their own. An address element therefore has to be recognised by its namespace: matching on the
  // prefix would lose wsdlsoap, and matching on the local name alone would accept a SOAP 1.2
  // address.
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<wsdl:definitions targetNamespace="urn:t" xmlns:wsdl="http://schemas.xmlsoap.org/wsdl/"
    xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/"
    xmlns:wsdlsoap="http://schemas.xmlsoap.org/wsdl/soap/"
    xmlns:soap12="http://schemas.xmlsoap.org/wsdl/soap12/"
    xmlns:http="http://schemas.xmlsoap.org/wsdl/http/">
  <wsdl:service name=")" +
         service + R"(">)" + ports + R"(</wsdl:service>
</wsdl:definitions>)";
}

// The address element is inserted as raw XML, so a case can choose its namespace or leave out its
// location. The binding is mere attribute text, so its tns prefix needs no declaration for the
// document to parse.
std::string port(const std::string& name, const std::string& address_element) {
  return R"(<wsdl:port name=")" + name + R"(" binding="tns:B">)" + address_element + "</wsdl:port>";
}

// The last field holds the expected address in the table of good documents and the whole expected
// error message in the table of refused ones.
struct AddressCase {
  const char* what;
  std::string document;
  std::string address;
};

TEST(SoapAddressOf, ReadsTheAddressOfTheNamedPort) {
  const AddressCase cases[] = {
      {"soap prefix",
       description(
           port("ServicoSolicitacaoWS", R"(<soap:address location="https://h.test/svc"/>)")),
       "https://h.test/svc"},
      {"wsdlsoap prefix",
       description(port("ServicoSolicitacaoWS",
                        R"(<wsdlsoap:address location="http://127.0.0.1:8080/a/b"/>)")),
       "http://127.0.0.1:8080/a/b"},
      // The address names another host than the description's: it is used as given.
      {"another host",
       description(port("ServicoSolicitacaoWS",
                        R"(<soap:address location="https://outro.exemplo.gov.br:9443/x"/>)")),
       "https://outro.exemplo.gov.br:9443/x"},
      {"several ports",
       description(
           port("ServicoSolicitacaoWSSoap12",
                R"(<soap12:address location="https://h.test/soap12"/>)") +
           port("ServicoSolicitacaoWSHttp", R"(<http:address location="https://h.test/http"/>)") +
           port("ServicoSolicitacaoWS", R"(<soap:address location="https://h.test/soap11"/>)") +
           port("Other", R"(<soap:address location="https://h.test/other"/>)")),
       "https://h.test/soap11"},
      {"the port in a service of another name",
       description(port("ServicoSolicitacaoWS", R"(<soap:address location="https://h.test/s"/>)"),
                   "OutroNome"),
       "https://h.test/s"},
      {"capital letters in the scheme",
       description(port("ServicoSolicitacaoWS", R"(<soap:address location="HTTPS://h.test/s"/>)")),
       "HTTPS://h.test/s"},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(
        soap_address_of(c.document, "ServicoSolicitacaoWSService", "ServicoSolicitacaoWS", kWhere),
        c.address);
  }
}

// Refusals come in steps, each with its own message: the text must be a WSDL document, hold the
// named port, give that port a SOAP address, and that address must be an absolute http or https
// URL with a host. Broken markup and a well-formed "<root/>" end in the same first message.
TEST(SoapAddressOf, RefusesWhatGivesNoUsableAddress) {
  // Each message ends with or contains this phrase, so a failed call can be traced to the
  // description that caused it.
  const std::string where = "the service description at '" + std::string(kWhere) + "'";
  const AddressCase cases[] = {
      {"not XML", "<html><body>Not found", "No WSDL document in " + where},
      {"another document", "<root/>", "No WSDL document in " + where},
      {"no such port", description(port("Other", R"(<soap:address location="https://h.test/s"/>)")),
       "No port ServicoSolicitacaoWS of service ServicoSolicitacaoWSService in " + where},
      {"only a SOAP 1.2 address",
       description(port("ServicoSolicitacaoWS", R"(<soap12:address location="https://h/s"/>)")),
       "No SOAP address for port ServicoSolicitacaoWS in " + where},
      {"missing location", description(port("ServicoSolicitacaoWS", R"(<soap:address/>)")),
       "No SOAP address for port ServicoSolicitacaoWS in " + where},
      {"relative address",
       description(port("ServicoSolicitacaoWS", R"(<soap:address location="/svc"/>)")),
       "The SOAP address '/svc' in " + where + " is not an absolute http or https URL"},
      {"another scheme",
       description(port("ServicoSolicitacaoWS", R"(<soap:address location="ftp://h.test/s"/>)")),
       "The SOAP address 'ftp://h.test/s' in " + where + " is not an absolute http or https URL"},
      {"no host",
       description(port("ServicoSolicitacaoWS", R"(<soap:address location="https:///s"/>)")),
       "The SOAP address 'https:///s' in " + where + " is not an absolute http or https URL"},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      soap_address_of(c.document, "ServicoSolicitacaoWSService", "ServicoSolicitacaoWS", kWhere);
      // This records a failure without throwing, so a document accepted by mistake does not stop
      // the remaining cases.
      ADD_FAILURE() << "no error";
    } catch (const ESOAPError& error) {
      // The whole message is compared, so a refusal for the wrong reason fails too.
      EXPECT_EQ(std::string(error.what()), c.address);
    }
  }
}

// A transport that serves one description and records what it was asked.
class DescribedTransport : public SoapTransport {
 public:
  // The log is held by reference and must outlive the transport. The tests declare it before the
  // client that owns the transport, so it is destroyed after it.
  DescribedTransport(std::string description, std::vector<std::string>& log)
      : description_(std::move(description)), log_(log) {}
  ExchangeReply exchange(const std::string& url, const std::string&, const std::string&) override {
    log_.push_back("POST " + url);
    // An envelope with an empty body is the whole reply; the tests need the call to return without
    // an error, not any result from it.
    return {
        R"(<?xml version="1.0"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body/></soapenv:Envelope>)",
        "text/xml", ""};
  }
  ExchangeReply fetch(const std::string& url) override {
    log_.push_back("GET " + url);
    return {description_, "text/xml", ""};
  }

 private:
  std::string description_;
  std::vector<std::string>& log_;
};

// Two calls must leave one GET followed by two POSTs. A second GET would mean that the description
// is read again for each call, and a POST to kWhere that its address was taken for the service's
// own.
TEST(WsdlMode, FetchesTheDescriptionOnceThenCallsItsAddress) {
  std::vector<std::string> log;
  auto rio = std::make_shared<THTTPRIO>(std::make_unique<DescribedTransport>(
      description(port("ServicoSolicitacaoWS", R"(<soap:address location="https://real/svc"/>)")),
      log));
  // The returned interface can be dropped, since the getter configures the given client in place
  // and rio still owns it.
  GetServicoSolicitacaoWS(true, 1, true, kWhere, rio);
  ConfirmacaoDTO request;
  UsuarioFarmaciaDTO user;
  rio->confirmarAutorizacao(&request, &user);
  rio->confirmarAutorizacao(&request, &user);
  EXPECT_THAT(log, ::testing::ElementsAre(std::string("GET ") + kWhere, "POST https://real/svc",
                                          "POST https://real/svc"));
  // The url, empty while WSDL mode is merely configured, now holds the address found in the
  // description.
  EXPECT_EQ(rio->url(), "https://real/svc");
}

// The relative location "svc" is refused during the operation, not by the getter, whose call
// stands outside the try block. The log must then hold the GET alone, so no request data has left
// the client.
TEST(WsdlMode, ABadDescriptionFailsTheCallBeforeAnythingIsPosted) {
  std::vector<std::string> log;
  auto rio = std::make_shared<THTTPRIO>(std::make_unique<DescribedTransport>(
      description(port("ServicoSolicitacaoWS", R"(<soap:address location="svc"/>)")), log));
  GetServicoSolicitacaoWS(true, 1, true, kWhere, rio);
  ConfirmacaoDTO request;
  UsuarioFarmaciaDTO user;
  try {
    rio->confirmarAutorizacao(&request, &user);
    ADD_FAILURE() << "no error";
  } catch (const ESOAPError& error) {
    EXPECT_THAT(error.what(), HasSubstr("is not an absolute http or https URL"));
  }
  EXPECT_THAT(log, ::testing::ElementsAre(std::string("GET ") + kWhere));
}

// A description fetched over HTTPS may not send the passwords over plain HTTP;
// the refusal names both addresses.
TEST(CheckSoapAddress, RefusesHttpsToHttp) {
  struct Case {
    const char* description;
    const char* soap;
    bool refused;
  };
  // Going from https to http is the one refused direction. The upper-case "HTTPS" case shows that
  // the scheme is compared without regard to case. Another host is accepted, and so is a
  // description fetched over http that names an http or https address.
  const Case cases[] = {
      {"https://127.0.0.1:40201/desc?wsdl", "http://vm:40200/soap/capture", true},
      {"HTTPS://h/desc", "http://h/svc", true},
      {"https://h/desc", "https://other/svc", false},
      {"http://h/desc", "http://h/svc", false},
      {"http://h/desc", "https://h/svc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.soap);
    if (!c.refused) {
      EXPECT_NO_THROW(check_soap_address(c.description, c.soap));
      continue;
    }
    try {
      check_soap_address(c.description, c.soap);
      ADD_FAILURE() << "not refused";
    } catch (const ESOAPError& error) {
      // Both addresses are looked for as substrings, which leaves the rest of the wording free to
      // change.
      EXPECT_THAT(error.what(), ::testing::HasSubstr(c.description));
      EXPECT_THAT(error.what(), ::testing::HasSubstr(c.soap));
    }
  }
}

}  // namespace
}  // namespace quenlar
