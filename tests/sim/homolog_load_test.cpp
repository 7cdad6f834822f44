/*
 * Starts one plain-HTTP server in this process and sets 64 client threads on it for two seconds,
 * each repeating request, confirmation, receipt and reversal. The threads share two vectors behind
 * one mutex: the numbers granted and the failures seen. Once they have joined, the main thread
 * reads both without the lock and compares the numbers with what the server's listing reports.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "sim/homolog_server.h"
#include "station/dna_form.h"
#include "tests/sim/client_requests.h"
#include "tests/sim/reply_view.h"

namespace quenlar::sim {
namespace {

using namespace testing;
using namespace std::chrono_literals;

constexpr int kClients = 64;
// Short here; bench/sim measures the long run.
constexpr auto kRunTime = 2s;

// The search resumes one character after the last match, so overlapping matches count: "aa" is
// found twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Many clients each run whole dispensations at once, each on its own kept-alive
// connection: every phase answers as it would for a lone client, and the
// service keeps every authorisation, in the state its last phase left it.
TEST(HomologLoad, ManyClientsRunWholeDispensationsConsistently) {
  HomologService service{Credentials{}, settings::kServiceNamespace};
  HomologServer server(service, ServerOptions{});
  const int port = server.bind(0);
  std::thread serving([&] { server.run(); });
  while (!server.running()) std::this_thread::sleep_for(1ms);
  // ASSERT_FALSE below can leave the test early, and destroying a thread that is still joinable
  // ends the process. The destructor stops the server first, since join() waits for run() to
  // return.
  struct Stop {
    HomologServer& server;
    std::thread& thread;
    ~Stop() {
      server.stop();
      thread.join();
    }
  } stop{server, serving};

  Solicitacao request;
  request.dna = dna::station_dna(dna::machine_part("test-station"), request.cpf, request.cnpj,
                                 request.crm, request.uf, "16/12/2026");
  const std::string phase1 = executar_solicitacao(request);
  const Medicine granted{.qt_autorizada = "30", .vl_ms = "7.5", .vl_paciente = "22.2"};

  std::mutex mutex;
  std::vector<std::string> numbers;
  std::vector<std::string> failures;
  const auto deadline = std::chrono::steady_clock::now() + kRunTime;
  const auto client_run = [&](int id) {
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_read_timeout(30, 0);
    // A lost connection gives the code "no reply", which then fails the comparison of codes below
    // like any wrong answer.
    const auto call = [&](const std::string& body, const char* field) {
      auto res = client.Post(std::string(kServicePath).c_str(), {{"SOAPAction", "\"\""}}, body,
                             "text/xml; charset=utf-8");
      if (!res) return std::pair<std::string, std::string>{"no reply", ""};
      const ReplyView view = view_reply(res->body);
      return std::pair<std::string, std::string>{view[field], view["nuAutorizacao"]};
    };
    const std::string cupom = std::to_string(1000 + id);
    // The deadline is looked at only between dispensations, so one that has begun still runs to
    // its reversal. The listing check relies on this.
    while (std::chrono::steady_clock::now() < deadline) {
      const auto [code, number] = call(phase1, "inAutorizacaoSolicitacao");
      std::vector<std::string> codes{code};
      if (code == "00S") {
        {
          const std::lock_guard<std::mutex> lock(mutex);
          // Recorded before the later phases run, so a grant is counted even if one of them fails.
          numbers.push_back(number);
        }
        codes.push_back(
            call(confirmar_autorizacao("4711", number, cupom), "inAutorizacaoSolicitacao").first);
        codes.push_back(call(confirmar_recebimento(number, cupom, granted), "codigoRetorno").first);
        codes.push_back(call(executar_estorno(number, kDemoCnpj), "inSituacaoEstorno").first);
      }
      // A refused first phase leaves a single code here, and the difference in length alone makes
      // the vectors unequal.
      if (codes != std::vector<std::string>{"00S", "00A", "00R", "00E"}) {
        std::string seen;
        for (const std::string& c : codes) seen += c + " ";
        const std::lock_guard<std::mutex> lock(mutex);
        failures.push_back("client " + std::to_string(id) + ": " + seen);
        return;
      }
    }
  };
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) clients.emplace_back(client_run, i);
  for (std::thread& c : clients) c.join();

  EXPECT_TRUE(failures.empty()) << failures.front();
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(std::set<std::string>(numbers.begin(), numbers.end()).size(), numbers.size());

  // Every authorisation is listed once, reversed, over the pages of the listing.
  httplib::Client client("127.0.0.1", port);
  std::string listed;
  for (const std::string& body : listing_pages(kDemoCnpj, [&](const std::string& request) {
         auto found = client.Post(std::string(kServicePath).c_str(), {{"SOAPAction", "\"\""}},
                                  request, "text/xml; charset=utf-8");
         return found ? found->body : std::string();
       })) {
    // Every page must carry the total of the whole listing, not its own share.
    EXPECT_EQ(view_reply(body)["totalTransacoes"], std::to_string(numbers.size()));
    listed += body;
  }
  EXPECT_EQ(occurrences(listed, ">ESTORNADA<"), numbers.size());
  for (const std::string& number : numbers) {
    // The enclosing > and < keep a number from matching inside a longer one, as 12 would in 123.
    EXPECT_EQ(occurrences(listed, ">" + number + "<"), 1u) << number;
  }
}

}  // namespace
}  // namespace quenlar::sim
