// The service with scenarios, kept state and the journal, without a server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "build_settings.h"
#include "sim/homolog_service.h"
#include "station/dna_form.h"
#include "tests/sim/client_requests.h"
#include "tests/sim/reply_view.h"

namespace quenlar::sim {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The Content-Type sent with each SOAP request in these tests, except where a case spells out its
// own.
constexpr std::string_view kXml = "text/xml; charset=utf-8";
// The figures sent with a receipt. The restart test expects 00R for them, so a change here must
// still be accepted for the medicine that a default request is granted.
const Medicine kGranted{.qt_autorizada = "30", .vl_ms = "7.5", .vl_paciente = "22.2"};

// Builds a request that the service grants with 00S. Only the CPF varies; the other fields keep
// the defaults of Solicitacao.
Solicitacao valid_request(std::string cpf = std::string(kPatientCpf)) {
  Solicitacao s;
  s.cpf = std::move(cpf);
  // The DNA is computed from the request's own CPF, CNPJ, CRM and UF, so the CPF must be set
  // first. Setting it afterwards would leave a DNA made for another patient.
  s.dna = dna::station_dna(dna::machine_part("test-station"), s.cpf, s.cnpj, s.crm, s.uf,
                           "16/12/2026");
  return s;
}

// GoogleTest builds a new fixture for each test, so the store, the rules and the journal start
// fresh and nothing carries over between tests.
class KitServiceTest : public ::testing::Test {
 protected:
  // Wraps a bare, comma-separated list of rules in the document the parser expects and replaces
  // the whole set. A mistake in the rules throws ScenarioError and fails the test.
  void use(const std::string& rules) {
    scenarios_.replace(parse_scenarios(R"({"rules": [)" + rules + "]}", "test"));
  }
  // Calls the service directly, with no socket between. A delay or a cut connection therefore
  // comes back as data in the HttpReply, beside the body, and can be checked there.
  HttpReply call(const std::string& doc) { return service_.answer(kXml, "\"\"", doc, "127.0.0.1"); }
  ReplyView post(const std::string& doc) { return view_reply(call(doc).body); }
  // Obtains an authorisation number for tests that need one to confirm or reverse. It uses EXPECT
  // because the ASSERT macros only work in functions returning void, so after a failure the caller
  // goes on with whatever number came back.
  std::string grant(const Solicitacao& s = valid_request()) {
    const ReplyView r = post(executar_solicitacao(s));
    EXPECT_EQ(r["inAutorizacaoSolicitacao"], "00S") << r["descMensagemErro"];
    return r["nuAutorizacao"];
  }

  // Without a path the store lives in memory. It and scenarios_ are declared before service_,
  // which holds pointers to both: members are destroyed in reverse order, so the service goes
  // first.
  KitStore store_{StoreOptions{}};
  ScenarioSet scenarios_{1};
  HomologService service_{Credentials{}, settings::kServiceNamespace, Reading::Lenient, &store_,
                          &scenarios_};
};

// A single rule with neither operation nor match covers all five operations. What differs is where
// each reply carries the code and the message, which the table spells out.
TEST_F(KitServiceTest, ARefusalIsWrittenAsTheProgrammeWritesOneForEachOperation) {
  use(R"({"refuse": {"code": "99X", "message": "Recusado pelo cenário"}})");
  struct Case {
    std::string document;
    std::string code_field;
    std::string message_field;
  };
  // None of these authorisation numbers was granted. The refusal still decides the reply, so no
  // state has to be prepared.
  const Case cases[] = {
      {executar_solicitacao(valid_request()), "inAutorizacaoSolicitacao", "descMensagemErro"},
      {confirmar_autorizacao("4711", "123", "88"), "inAutorizacaoSolicitacao", "descMensagemErro"},
      {confirmar_recebimento("123", "88", kGranted), "codigoRetorno", "mensagemRetorno"},
      {executar_estorno("123", kDemoCnpj), "inSituacaoEstorno", "descMensagemErro"},
      {pesquisar_autorizacoes(kDemoCnpj), "codigoRetorno", "mensagemRetorno"},
  };
  for (const Case& c : cases) {
    const HttpReply reply = call(c.document);
    // A refusal is an ordinary SOAP reply with status 200, not a fault.
    EXPECT_EQ(reply.status, 200);
    const ReplyView r = view_reply(reply.body);
    EXPECT_TRUE(r.ok) << reply.body;
    EXPECT_EQ(r[c.code_field], "99X") << reply.operation;
    EXPECT_EQ(r[c.message_field], "Recusado pelo cenário") << reply.operation;
    // The scenario is the index of the rule taken, counted from 0, so 0 here means the first rule
    // and not "none".
    EXPECT_EQ(reply.scenario, 0);
  }
  // A refused request keeps what the client reads first: the medicine it asked for.
  EXPECT_EQ(post(executar_solicitacao(valid_request())).medicines.size(), 1u);
}

// Each rule names a different operation, so the three calls below take one rule each.
// Authorisation "1" was never granted, yet the rules' replies come back.
TEST_F(KitServiceTest, FaultsAndOtherRepliesReplaceTheVerdict) {
  use(R"({"operation": "confirmarAutorizacao", "fault": {"faultcode": "soapenv:Server", "faultstring": "Tempo esgotado", "http_status": 200}},
         {"operation": "executarEstorno", "fault": {"faultcode": "soapenv:Server", "faultstring": "Falhou"}},
         {"operation": "confirmarRecebimento", "http": {"status": 503, "content_type": "text/html", "body": "<h1>503</h1>"}})");
  const HttpReply confirm = call(confirmar_autorizacao("4711", "1", "88"));
  EXPECT_EQ(confirm.status, 200);
  EXPECT_EQ(view_reply(confirm.body).fault_string, "Tempo esgotado");
  EXPECT_EQ(view_reply(confirm.body).fault_code, "soapenv:Server");
  const HttpReply reversal = call(executar_estorno("1", kDemoCnpj));
  // This rule gives no http_status, so the fault goes out with 500; the rule above asks for 200
  // and gets it.
  EXPECT_EQ(reversal.status, 500);
  EXPECT_EQ(view_reply(reversal.body).fault_string, "Falhou");
  const HttpReply down = call(confirmar_recebimento("1", "88", kGranted));
  EXPECT_EQ(down.status, 503);
  EXPECT_EQ(down.content_type, "text/html");
  // An http action's body is returned byte for byte, without a SOAP envelope around it.
  EXPECT_EQ(down.body, "<h1>503</h1>");
}

TEST_F(KitServiceTest, ADelayAloneKeepsTheVerdictAndConnectionActionsTravelWithTheReply) {
  // With min and max both 5 the range leaves nothing to chance.
  use(R"({"operation": "executarSolicitacao", "delay_ms": 1500},
         {"operation": "confirmarAutorizacao", "cut_after_bytes": 10, "delay_ms": {"min": 5, "max": 5}})");
  const HttpReply granted = call(executar_solicitacao(valid_request()));
  EXPECT_EQ(granted.delay.count(), 1500);
  EXPECT_EQ(view_reply(granted.body)["inAutorizacaoSolicitacao"], "00S");
  const HttpReply confirmed =
      call(confirmar_autorizacao("4711", view_reply(granted.body)["nuAutorizacao"], "88"));
  // The cut is only noted beside the reply. The body stays whole, which is why the next line can
  // still read the verdict from it.
  EXPECT_EQ(std::get<CutAfterBytes>(confirmed.connection).bytes, 10u);
  EXPECT_EQ(view_reply(confirmed.body)["inAutorizacaoSolicitacao"], "00A");
  // The journal gives the newest call first: calls[0] is the confirmation and calls[1] the request
  // before it.
  const auto calls = store_.calls({});
  ASSERT_EQ(calls.size(), 2u);
  // The journaled duration covers the rule's delay of 1500 ms. Only a lower bound is checked,
  // since the time spent answering may add to it.
  EXPECT_GE(calls[1].duration_ms, 1500);
  EXPECT_EQ(calls[1].scenario, 0);
  EXPECT_EQ(calls[0].scenario, 1);
}

TEST_F(KitServiceTest, AClosedConnectionStillChangesTheStateAndTheJournalSaysNoReplyWent) {
  const std::string number = grant();
  // With times at 1 the rule is used up by the first confirmation, so the repeat below gets the
  // service's own verdict.
  use(R"({"operation": "confirmarAutorizacao", "times": 1, "close": true})");
  const HttpReply lost = call(confirmar_autorizacao("4711", number, "88"));
  EXPECT_TRUE(std::holds_alternative<CloseConnection>(lost.connection));
  // The client sends it again and learns that the first one counted.
  EXPECT_EQ(post(confirmar_autorizacao("4711", number, "88"))["inAutorizacaoSolicitacao"], "42A");
  const auto calls = store_.calls({.operation = "confirmarAutorizacao"});
  ASSERT_EQ(calls.size(), 2u);
  // calls[1] is the older call, whose connection was closed. Status and code are absent and the
  // reply is empty, although the confirmation itself was carried out.
  EXPECT_EQ(calls[1].http_status, std::nullopt);
  EXPECT_EQ(calls[1].code, std::nullopt);
  EXPECT_EQ(calls[1].reply, "");
  // 42A answers a repeat with the same receipt, here 88. Another receipt on a confirmed
  // authorisation gets 06A, as the race test below shows.
  EXPECT_EQ(calls[0].code, "42A");
}

// The second patient fails the match, so no rule applies to him and the normal verdict 00S stands.
TEST_F(KitServiceTest, AMatchOnTheFirstPatientRefusesOnlyHim) {
  use(R"({"operation": "executarSolicitacao", "match": {"nuCpf": "77777777343"},
          "refuse": {"code": "99S", "message": "Paciente sem direito ao medicamento"}})");
  const ReplyView refused = post(executar_solicitacao(valid_request("77777777343")));
  EXPECT_EQ(refused["inAutorizacaoSolicitacao"], "99S");
  EXPECT_EQ(refused["descMensagemErro"], "Paciente sem direito ao medicamento");
  EXPECT_EQ(post(executar_solicitacao(valid_request("88888888292")))["inAutorizacaoSolicitacao"],
            "00S");
}

TEST_F(KitServiceTest, ARuleWithoutMatchMeetsEvenAnUnreadableRequest) {
  use(R"({"http": {"status": 503, "body": "fora do ar"}})");
  // Both the content type and the body are unusable, so no operation or field can be read from the
  // request.
  const HttpReply reply = service_.answer("text/plain", "\"\"", "not xml", "10.0.0.9");
  EXPECT_EQ(reply.status, 503);
  const auto calls = store_.calls({});
  ASSERT_EQ(calls.size(), 1u);
  // The operation is journaled as empty because none was read; the client address and the status
  // sent are still recorded.
  EXPECT_EQ(calls[0].operation, "");
  EXPECT_EQ(calls[0].client, "10.0.0.9");
  EXPECT_EQ(calls[0].http_status, 503);
}

// The accepted passwords never reach the journal, in whatever form or place
// a client writes them.
TEST_F(KitServiceTest, TheJournalMasksTheAcceptedPasswordsInEveryForm) {
  // Default credentials, the same as those the fixture's service was built with, so these are the
  // passwords it accepts.
  const Credentials demo;
  // Some cases hide the password from a plain text search: &#45; and &#x2d; are both the hyphen
  // (hexadecimal 2d is 45), and the two CDATA sections join into one password.
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"a misspelled element", "<SenhaFarmacia>" + demo.senha_farmacia + "</SenhaFarmacia>"},
      {"another field", "<loginFarmacia>" + demo.senha_vendedor + "</loginFarmacia>"},
      {"an attribute", "<x senha=\"" + demo.senha_farmacia + "\"/>"},
      {"character references", "<x>demo&#45;farmacia</x><y>demo&#x2d;vendedor</y>"},
      {"a CDATA section", "<x><![CDATA[demo-fa]]><![CDATA[rmacia]]></x>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the journal between cases so that calls[0] is the call of this case.
    store_.clear_calls();
    service_.answer("text/xml; charset=utf-8", "\"\"", "<e>" + c.body + "</e>", "127.0.0.1");
    const auto calls = store_.calls({});
    ASSERT_EQ(calls.size(), 1u);
    for (const std::string& password : {demo.senha_farmacia, demo.senha_vendedor}) {
      EXPECT_EQ(calls[0].request.find(password), std::string::npos) << calls[0].request;
    }
    // In the character reference case the raw text never contains the password as such, so the
    // loop above could not notice it. This line and the next look for the pieces that would
    // remain.
    EXPECT_EQ(calls[0].request.find("farmacia</x>"), std::string::npos) << calls[0].request;
    EXPECT_EQ(calls[0].request.find("&#45;farmacia"), std::string::npos) << calls[0].request;
    // The mask must be present, so a journal that merely dropped the request would not pass.
    EXPECT_NE(calls[0].request.find("********"), std::string::npos) << calls[0].request;
  }
}

TEST_F(KitServiceTest, TheJournalHoldsEachCallWithItsFieldsAndNoPassword) {
  const std::string number = grant();
  post(confirmar_autorizacao("4711", number, "88"));
  post(confirmar_autorizacao("4711", "404", "88"));
  // Newest first: calls[2] is the grant, calls[1] the good confirmation and calls[0] the one for
  // the unknown number 404.
  const auto calls = store_.calls({});
  ASSERT_EQ(calls.size(), 3u);
  const CallRecord& first = calls[2];
  EXPECT_TRUE(std::regex_match(first.time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
      << first.time;
  EXPECT_EQ(first.client, "127.0.0.1");
  EXPECT_EQ(first.operation, "executarSolicitacao");
  EXPECT_EQ(first.cnpj, kDemoCnpj);
  EXPECT_EQ(first.autorizacao, number);  // from the grant
  EXPECT_EQ(first.code, "00S");
  EXPECT_EQ(first.http_status, 200);
  // No rules are loaded, so no scenario is recorded. That is distinct from 0, the first rule.
  EXPECT_EQ(first.scenario, std::nullopt);
  // The confirmation carries no CNPJ; the authorisation's is journaled.
  EXPECT_EQ(calls[1].cnpj, kDemoCnpj);
  EXPECT_EQ(calls[1].code, "00A");
  EXPECT_EQ(calls[0].cnpj, "");  // no such authorisation
  EXPECT_EQ(calls[0].code, "03A");
  for (const CallRecord& c : calls) {
    // Masking replaces values and leaves the rest of the request readable, so the element names
    // must survive.
    EXPECT_NE(c.request.find("usuarioFarmacia"), std::string::npos);
    EXPECT_EQ(c.request.find("demo-farmacia"), std::string::npos);
    EXPECT_EQ(c.request.find("demo-vendedor"), std::string::npos);
    EXPECT_NE(c.request.find("********"), std::string::npos);
    EXPECT_NE(c.reply.find("Envelope"), std::string::npos);
  }
}

TEST_F(KitServiceTest, CallsThatRaceOnOneAuthorisationHaveExactlyOneWinner) {
  constexpr int kRacers = 8;
  // Repeating with a new authorisation each round gives the threads more chances to meet in an
  // awkward order.
  for (int round = 0; round < 10; ++round) {
    const std::string number = grant();
    // Sized before the threads start. Each racer writes only the element at its own index, so no
    // lock is needed.
    std::vector<std::string> confirm_codes(kRacers);
    std::vector<std::string> reversal_codes(kRacers);
    {
      // A jthread joins when destroyed, so the end of this block waits for all confirmations.
      // Without that, reversals could overtake confirmations and the codes could be read while
      // still being written.
      std::vector<std::jthread> racers;
      for (int i = 0; i < kRacers; ++i) {
        // The index is captured by value; by reference, a racer could see it after the loop has
        // moved on.
        racers.emplace_back([&, i] {
          // Each racer confirms with a receipt of its own: only one can be the receipt.
          confirm_codes[i] = view_reply(call(confirmar_autorizacao("4711", number,
                                                                   std::to_string(100 + i)))
                                                .body)["inAutorizacaoSolicitacao"];
        });
      }
    }
    {
      std::vector<std::jthread> racers;
      for (int i = 0; i < kRacers; ++i) {
        racers.emplace_back([&, i] {
          reversal_codes[i] =
              view_reply(call(executar_estorno(number, kDemoCnpj)).body)["inSituacaoEstorno"];
        });
      }
    }
    // For the eight racers that makes one 00A and seven 06A, and below one 00E and seven 04E.
    EXPECT_EQ(std::count(confirm_codes.begin(), confirm_codes.end(), "00A"), 1);
    EXPECT_EQ(std::count(confirm_codes.begin(), confirm_codes.end(), "06A"), kRacers - 1);
    EXPECT_EQ(std::count(reversal_codes.begin(), reversal_codes.end(), "00E"), 1);
    EXPECT_EQ(std::count(reversal_codes.begin(), reversal_codes.end(), "04E"), kRacers - 1);
  }
}

TEST(KitRestartTest, AnAuthorisationGrantedBeforeARestartIsConfirmedAfterIt) {
  // mkdtemp replaces the six X characters in place, so the pattern must be a writable string.
  std::string dir_pattern = (fs::temp_directory_path() / "quenlar-kit-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir_pattern.data()), nullptr);
  const fs::path dir = dir_pattern;
  // Declared before the stores and so destroyed after them: the folder is removed once the
  // database is closed, also when an ASSERT leaves the test early.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() { fs::remove_all(dir); }
  } cleanup{dir};
  const std::string file = (dir / "kit.db").string();
  std::string number;
  {
    // The inner block is the first run of the kit. Its end destroys the service and then the
    // store, and only the file remains for the second run.
    KitStore store(StoreOptions{file});
    HomologService service(Credentials{}, settings::kServiceNamespace, Reading::Lenient, &store);
    number = view_reply(service.answer(kXml, "\"\"", executar_solicitacao(valid_request())).body)
                 ["nuAutorizacao"];
    ASSERT_FALSE(number.empty());
  }
  KitStore store(StoreOptions{file});
  HomologService service(Credentials{}, settings::kServiceNamespace, Reading::Lenient, &store);
  EXPECT_EQ(view_reply(service.answer(kXml, "\"\"", confirmar_autorizacao("4711", number, "88")).body)
                ["inAutorizacaoSolicitacao"],
            "00A");
  EXPECT_EQ(view_reply(service.answer(kXml, "\"\"", confirmar_recebimento(number, "88", kGranted)).body)
                ["codigoRetorno"],
            "00R");
  // Numbers go on after the restart, never repeating one given before it.
  const std::string next =
      view_reply(service.answer(kXml, "\"\"", executar_solicitacao(valid_request())).body)
          ["nuAutorizacao"];
  // Compared as numbers, since as text "10" would sort before "9".
  EXPECT_GT(std::stoll(next), std::stoll(number));
  // One grant before the restart, then a confirmation, a receipt and a second grant after it: four
  // calls in one journal.
  EXPECT_EQ(store.calls({}).size(), 4u);
}

}  // namespace
}  // namespace quenlar::sim
