// Calls a second that the substitute's HTTP server answers under load, beside
// the floor: the same HTTP server answering a fixed reply of the same size;
// and beside the parse floor: the same, after libxml2 has read the request
// into a tree, the least that any answer reading the request costs.
// Also a long run of many clients running whole dispensations.
//
// Usage: homolog_load [--clients N] [--seconds S] [--dispensations] [--before]
//                     [--data FILE] [--journal-limit N]
//   (default)        16 clients post the phase-1 request, first with a new
//                    connection per call, then on kept-alive connections
//   --dispensations  64 clients (or --clients) run whole dispensations on
//                    kept-alive connections for 30 s (or --seconds) and the
//                    authorisations are checked at the end, and the journal:
//                    every call kept up to its bound (--journal-limit, default
//                    10,000), the newest ones, none twice, none lost between
//   --data FILE      with --dispensations, the kit's state in this SQLite file
//                    (default: in memory)
//   --before         also the same load against cpp-httplib serving the same
//                    service and the same fixed reply
// Everything talks only to 127.0.0.1, in this one process.
#include <httplib.h>
#include <libxml/parser.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "sim/homolog_server.h"
#include "sim/http_server.h"
#include "sim/kit_store.h"
#include "station/dna_form.h"
#include "tests/sim/client_requests.h"
#include "tests/sim/raw_client.h"
#include "tests/sim/reply_view.h"

namespace {

using namespace quenlar::sim;
namespace kit = quenlar::sim::testing;
using namespace std::chrono_literals;
using kit::RawClient;

const std::string kPath(kServicePath);

std::string http_post(int port, const std::string& body) {
  return "POST " + kPath + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: text/xml; charset=utf-8\r\nSOAPAction: \"\"\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string body_of(const std::string& reply) {
  const auto end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

kit::Solicitacao phase_one_request() {
  kit::Solicitacao s;
  s.dna = quenlar::dna::station_dna(quenlar::dna::machine_part("bench"), s.cpf, s.cnpj, s.crm, s.uf,
                                    "16/12/2026");
  return s;
}

long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

struct LoadResult {
  double calls_per_second = 0;
  long failures = 0;
};

// clients threads post request for seconds, each on a new connection per call
// or on one kept-alive connection.
LoadResult load(int port, const std::string& body, int clients, int seconds, bool keep_alive) {
  const std::string request = http_post(port, body);
  std::atomic<long> calls{0};
  std::atomic<long> failures{0};
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      std::unique_ptr<RawClient> client;
      while (std::chrono::steady_clock::now() < deadline) {
        if (!client || !keep_alive) client = std::make_unique<RawClient>(port);
        const std::string reply = client->send(request) ? client->read_reply() : std::string();
        if (kit::status_of(reply) == 200) {
          ++calls;
        } else {
          ++failures;
          client.reset();
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {static_cast<double>(calls) / elapsed, failures};
}

// Runs serve on its own thread while work runs.
template <class Server>
void while_serving(Server& server, const std::function<void()>& work) {
  std::thread thread([&] { server.run(); });
  while (!server.running()) std::this_thread::sleep_for(1ms);
  work();
  server.stop();
  thread.join();
}

void while_serving_httplib(httplib::Server& server, int& port, const std::function<void()>& work) {
  port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(1ms);
  work();
  server.stop();
  thread.join();
}

void print_row(const char* mode, const LoadResult& service, const LoadResult& floor) {
  std::printf("%-28s %10.0f %10.0f %7.2fx   (failures %ld, %ld)\n", mode, service.calls_per_second,
              floor.calls_per_second, service.calls_per_second / floor.calls_per_second,
              service.failures, floor.failures);
}

void print_row(const char* mode, const LoadResult& service, const LoadResult& floor,
               const LoadResult& parse_floor) {
  std::printf("%-28s %10.0f %10.0f %7.2fx %10.0f %7.2fx %7.2fx   (failures %ld, %ld, %ld)\n", mode,
              service.calls_per_second, floor.calls_per_second,
              service.calls_per_second / floor.calls_per_second, parse_floor.calls_per_second,
              parse_floor.calls_per_second / floor.calls_per_second,
              service.calls_per_second / parse_floor.calls_per_second, service.failures,
              floor.failures, parse_floor.failures);
}

int throughput(int clients, int seconds, bool before) {
  const std::string body = kit::executar_solicitacao(phase_one_request());
  HomologService service{Credentials{}, quenlar::settings::kServiceNamespace};
  const std::string fixed =
      service.answer("text/xml; charset=utf-8", "\"\"", body).body;  // a reply of the same size
  std::printf("%d clients, %d s a series, phase-1 request of %zu bytes, reply of %zu bytes\n",
              clients, seconds, body.size(), fixed.size());
  std::printf("%-28s %10s %10s %8s %10s %8s %8s\n", "calls/s", "service", "floor", "ratio", "parse",
              "/floor", "ours/it");
  for (const bool keep_alive : {false, true}) {
    LoadResult ours;
    LoadResult floor;
    LoadResult parse_floor;
    HomologServer server(service, ServerOptions{});
    const int port = server.bind(0);
    while_serving(server, [&] { ours = load(port, body, clients, seconds, keep_alive); });
    HttpServer fixed_server(
        [&fixed](const HttpRequest&) {
          return HttpResponse{200, std::string(kReplyContentType), fixed};
        },
        HttpLimits{}, std::nullopt);
    const int floor_port = fixed_server.bind("127.0.0.1", 0);
    while_serving(fixed_server,
                  [&] { floor = load(floor_port, body, clients, seconds, keep_alive); });
    HttpServer parsing_server(
        [&fixed](const HttpRequest& request) {
          xmlDoc* doc = xmlReadMemory(request.body.data(), static_cast<int>(request.body.size()),
                                      nullptr, nullptr, XML_PARSE_NONET);
          const bool read = doc != nullptr;
          xmlFreeDoc(doc);
          return read ? HttpResponse{200, std::string(kReplyContentType), fixed}
                      : HttpResponse{400, "text/plain", "not XML"};
        },
        HttpLimits{}, std::nullopt);
    const int parse_port = parsing_server.bind("127.0.0.1", 0);
    while_serving(parsing_server,
                  [&] { parse_floor = load(parse_port, body, clients, seconds, keep_alive); });
    print_row(keep_alive ? "keep-alive" : "a new connection per call", ours, floor, parse_floor);
  }
  if (!before) return 0;
  // The server this one replaced, the same service behind it.
  for (const bool keep_alive : {false, true}) {
    LoadResult ours;
    LoadResult floor;
    httplib::Server old;
    old.set_payload_max_length(1 << 20);
    old.set_tcp_nodelay(true);
    old.Post(kPath, [&](const httplib::Request& req, httplib::Response& res) {
      std::optional<std::string_view> action;
      if (req.has_header("SOAPAction")) action = req.get_header_value("SOAPAction");
      HttpReply reply = service.answer(req.get_header_value("Content-Type"), action, req.body);
      res.status = reply.status;
      res.set_content(std::move(reply.body), std::string(kReplyContentType).c_str());
    });
    int port = 0;
    while_serving_httplib(old, port,
                          [&] { ours = load(port, body, clients, seconds, keep_alive); });
    httplib::Server old_floor;
    old_floor.set_tcp_nodelay(true);
    old_floor.Post(kPath, [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(fixed, std::string(kReplyContentType).c_str());
    });
    while_serving_httplib(old_floor, port,
                          [&] { floor = load(port, body, clients, seconds, keep_alive); });
    print_row(keep_alive ? "cpp-httplib, keep-alive" : "cpp-httplib, new connection", ours, floor);
  }
  return 0;
}

// Checks the journal after `calls` calls: it holds the newest of them up to
// its bound, each once, with no gap, each a call this run made with the code
// it got; when the bound holds them all, each dispensation's four calls are there.
bool journal_holds_every_call(KitStore& store, long calls,
                              const std::vector<std::string>& numbers) {
  const std::size_t limit = store.options().journal_limit;
  const std::size_t expected = std::min(static_cast<std::size_t>(calls), limit);
  const std::vector<CallRecord> kept = store.calls(CallFilter{.limit = limit});
  const std::set<std::string> known(numbers.begin(), numbers.end());
  const std::map<std::string, std::string> codes = {{"executarSolicitacao", "00S"},
                                                    {"confirmarAutorizacao", "00A"},
                                                    {"confirmarRecebimento", "00R"},
                                                    {"executarEstorno", "00E"},
                                                    {"pesquisarAutorizacoes", ""}};
  std::set<std::int64_t> ids;
  std::set<std::pair<std::string, std::string>> seen;  // operation, authorisation
  std::map<std::string, int> per_number;
  std::size_t strangers = 0;
  std::size_t twice = 0;
  for (const CallRecord& call : kept) {
    ids.insert(call.id);
    const auto code = codes.find(call.operation);
    if (code == codes.end() || call.http_status != 200 ||
        (!code->second.empty() && call.code != code->second) ||
        (call.operation != "pesquisarAutorizacoes" && !known.contains(call.autorizacao))) {
      ++strangers;
      continue;
    }
    if (call.operation == "pesquisarAutorizacoes") continue;
    if (!seen.emplace(call.operation, call.autorizacao).second) ++twice;
    ++per_number[call.autorizacao];
  }
  const bool contiguous = !ids.empty() && ids.size() == kept.size() &&
                          static_cast<std::size_t>(*ids.rbegin() - *ids.begin() + 1) == ids.size();
  std::size_t whole = 0;
  for (const auto& [number, count] : per_number) whole += count == 4 ? 1 : 0;
  const bool all_whole = calls > static_cast<long>(limit) || whole == numbers.size();
  std::printf(
      "journal: %zu calls kept of %ld made (bound %zu), ids %s, %zu strange, %zu twice, "
      "%zu dispensations whole in it\n",
      kept.size(), calls, limit, contiguous ? "contiguous" : "WITH GAPS", strangers, twice, whole);
  return kept.size() == expected && store.call_count() == expected && contiguous &&
         strangers == 0 && twice == 0 && all_whole;
}

// Many clients run whole dispensations; every phase must answer as for a lone
// client, and the service must hold each authorisation, reversed, at the end,
// and the journal every call up to its bound.
int dispensations(int clients, int seconds, StoreOptions store_options) {
  KitStore store(std::move(store_options));
  HomologService service{Credentials{}, quenlar::settings::kServiceNamespace, Reading::Lenient,
                         &store};
  HomologServer server(service, ServerOptions{});
  const int port = server.bind(0);
  const std::string phase1 = kit::executar_solicitacao(phase_one_request());
  const kit::Medicine granted{.qt_autorizada = "30", .vl_ms = "7.5", .vl_paciente = "22.2"};
  std::mutex mutex;
  std::vector<std::string> numbers;
  std::atomic<long> calls{0};
  std::atomic<long> failures{0};
  std::string listing;
  const auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  while_serving(server, [&] {
    const auto deadline = start + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int id = 0; id < clients; ++id) {
      threads.emplace_back([&, id] {
        RawClient client(port);
        const auto call = [&](const std::string& body, const char* field) {
          ++calls;
          const kit::ReplyView view = kit::view_reply(
              body_of(client.send(http_post(port, body)) ? client.read_reply() : std::string()));
          return std::pair{view[field], view["nuAutorizacao"]};
        };
        const std::string cupom = std::to_string(1000 + id);
        while (std::chrono::steady_clock::now() < deadline) {
          const auto [code, number] = call(phase1, "inAutorizacaoSolicitacao");
          if (code != "00S") {
            ++failures;
            return;
          }
          {
            const std::lock_guard<std::mutex> lock(mutex);
            numbers.push_back(number);
          }
          if (call(kit::confirmar_autorizacao("4711", number, cupom), "inAutorizacaoSolicitacao")
                      .first != "00A" ||
              call(kit::confirmar_recebimento(number, cupom, granted), "codigoRetorno").first !=
                  "00R" ||
              call(kit::executar_estorno(number, kit::kDemoCnpj), "inSituacaoEstorno").first !=
                  "00E") {
            ++failures;
            return;
          }
        }
      });
    }
    for (std::thread& t : threads) t.join();
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The listing, a page at a time.
    RawClient client(port);
    for (const std::string& body :
         kit::listing_pages(kit::kDemoCnpj, [&](const std::string& request) {
           ++calls;
           client.send(http_post(port, request));
           return body_of(client.read_reply(60s));
         })) {
      listing += body;
    }
  });
  std::size_t reversed = 0;
  for (auto at = listing.find(">ESTORNADA<"); at != std::string::npos;
       at = listing.find(">ESTORNADA<", at + 1)) {
    ++reversed;
  }
  // Every element text of the listing, read once: the numbers are looked up in it.
  std::set<std::string> texts;
  for (auto open = listing.find('>'); open != std::string::npos;
       open = listing.find('>', open + 1)) {
    const auto close = listing.find('<', open);
    if (close == std::string::npos) break;
    if (close > open + 1) texts.insert(listing.substr(open + 1, close - open - 1));
  }
  std::size_t listed = 0;
  for (const std::string& n : numbers) listed += texts.count(n);
  const std::set<std::string> distinct(numbers.begin(), numbers.end());
  // Measured before the journal check reads the whole journal back.
  const long peak = peak_rss_kib();
  std::printf("%d clients, %.1f s: %ld calls (%.0f calls/s), %zu dispensations, %ld failed\n",
              clients, elapsed, calls.load(), static_cast<double>(calls) / elapsed, numbers.size(),
              failures.load());
  std::printf("authorisations: %zu distinct numbers, %zu listed, %zu reversed; peak RSS %ld KiB\n",
              distinct.size(), listed, reversed, peak);
  const bool journaled = journal_holds_every_call(store, calls.load(), numbers);
  const bool consistent = failures == 0 && distinct.size() == numbers.size() &&
                          listed == numbers.size() && reversed == numbers.size() && journaled;
  std::printf("%s\n", consistent ? "consistent" : "INCONSISTENT");
  return consistent ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int clients = 0;
  int seconds = 0;
  bool whole = false;
  bool before = false;
  StoreOptions store_options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--clients" && i + 1 < argc) {
      clients = std::stoi(argv[++i]);
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::stoi(argv[++i]);
    } else if (arg == "--dispensations") {
      whole = true;
    } else if (arg == "--before") {
      before = true;
    } else if (arg == "--data" && i + 1 < argc) {
      store_options.path = argv[++i];
    } else if (arg == "--journal-limit" && i + 1 < argc) {
      store_options.journal_limit = std::stoul(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: homolog_load [--clients N] [--seconds S] [--dispensations] "
                   "[--before] [--data FILE] [--journal-limit N]\n");
      return 2;
    }
  }
  if (whole) {
    return dispensations(clients ? clients : 64, seconds ? seconds : 30, std::move(store_options));
  }
  return throughput(clients ? clients : 16, seconds ? seconds : 5, before);
}
