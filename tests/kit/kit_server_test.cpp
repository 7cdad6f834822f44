// The scenarios' deliveries on the real server, seen by a raw client on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <thread>

#include "build_settings.h"
#include "sim/homolog_server.h"
#include "tests/sim/client_requests.h"
#include "tests/sim/raw_client.h"

namespace quenlar::sim {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Runs the server on a thread of its own and talks to it over a plain socket, which shows the
// exact bytes and how the connection ended. The service and the admin API share one store and one
// scenario set.
class KitServerTest : public ::testing::Test {
 protected:
  // Each rule matches one CNPJ, 1 to 5, so a test picks the delivery by the CNPJ it sends; 9
  // matches none.
  void SetUp() override {
    scenarios_.replace(parse_scenarios(R"({"rules": [
      {"match": {"nuCnpj": "1"}, "cut_after_bytes": 10},
      {"match": {"nuCnpj": "2"}, "close": true},
      {"match": {"nuCnpj": "3"}, "reset": true},
      {"match": {"nuCnpj": "4"}, "dribble": {"chunks": 4, "duration_ms": 200}},
      {"match": {"nuCnpj": "5"}, "delay_ms": 150}]})", "t"));
    // Port 0 lets the system pick a free port. Binding comes before the thread starts, so the port
    // is known by then.
    port_ = server_.bind(0);
    thread_ = std::thread([this] { server_.run(); });
    while (!server_.running()) std::this_thread::sleep_for(1ms);
  }
  void TearDown() override {
    // stop() has to come first, or join() would wait on a server still running. The join is needed
    // because destroying a joinable std::thread ends the program.
    server_.stop();
    thread_.join();
  }
  // Sends a reversal for the CNPJ; returns what came back until the end, and errno of the end.
  std::pair<std::string, int> exchange(const std::string& cnpj, int* reads = nullptr) {
    const std::string body = executar_estorno("1", cnpj);
    // Connection: close matters, since round_trip() reads until the connection ends and does not
    // look at Content-Length.
    const std::string request = "POST " + std::string(kServicePath) +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                "Content-Type: text/xml; charset=utf-8\r\nSOAPAction: \"\"\r\n"
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return round_trip(request, reads);
  }
  // Sends the request whole; returns what came back until the end, and errno of the end.
  std::pair<std::string, int> round_trip(const std::string& request, int* reads = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // MSG_NOSIGNAL turns a write to a closed connection into an error here instead of a SIGPIPE
    // that would kill the test process.
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::string got;
    int end_errno = 0;
    char buffer[65536];
    while (true) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        // recv() gives 0 for an orderly close and -1 for an error such as a reset. errno is saved
        // before close() can change it.
        end_errno = n < 0 ? errno : 0;
        break;
      }
      if (reads) ++*reads;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return {got, end_errno};
  }

  // Declared in order of dependence, so the server is destroyed before the service, admin API,
  // scenarios and store it works with.
  KitStore store_{StoreOptions{}};
  ScenarioSet scenarios_{1};
  HomologService service_{Credentials{}, settings::kServiceNamespace, Reading::Lenient, &store_,
                          &scenarios_};
  AdminApi admin_{store_, scenarios_, AdminSettings{}};
  HomologServer server_{service_, ServerOptions{{}, {}, {}, {}, &admin_}};
  std::thread thread_;
  int port_ = 0;
};

TEST_F(KitServerTest, DeliversEachWayAScenarioAsks) {
  const auto [whole, whole_end] = exchange("9");
  ASSERT_EQ(whole.substr(0, 12), "HTTP/1.1 200");
  // Length of the head with its blank line, the 4 characters of "\r\n\r\n" included.
  const std::size_t head = whole.find("\r\n\r\n") + 4;

  const auto [cut, cut_end] = exchange("1");
  // cut_after_bytes counts bytes of the body: the head arrives whole, then 10 more.
  EXPECT_EQ(cut.size(), head + 10) << cut;
  EXPECT_EQ(cut_end, 0);

  const auto [closed, closed_end] = exchange("2");
  EXPECT_EQ(closed, "");
  EXPECT_EQ(closed_end, 0);

  const auto [reset, reset_end] = exchange("3");
  EXPECT_EQ(reset, "");
  // Neither reply has a byte, so only the errno tells a reset from a close.
  EXPECT_EQ(reset_end, ECONNRESET);

  int reads = 0;
  const auto [dribbled, dribbled_end] = exchange("4", &reads);
  EXPECT_EQ(dribbled.size(), whole.size());
  // TCP may join some of the 4 chunks on the way, so the test asks for at least 2 reads, not 4.
  EXPECT_GE(reads, 2);

  const auto start = std::chrono::steady_clock::now();
  const auto [delayed, delayed_end] = exchange("5");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  EXPECT_EQ(delayed.size(), whole.size());

  // Each call is in the journal, the closed and reset ones without a status.
  const auto calls = store_.calls({});
  // Newest first, the six calls are those of CNPJ 5, 4, 3, 2, 1 and 9, which puts the reset at
  // index 2, the close at 3 and the cut at 4.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[2].http_status, std::nullopt);  // reset
  EXPECT_EQ(calls[3].http_status, std::nullopt);  // closed
  EXPECT_EQ(calls[4].http_status, 200);           // cut
}

// The fields by which the admin API tells a page of another site from the
// kit's own reach it through the server.
TEST_F(KitServerTest, AdminPathsSeeHostOriginAndTheMark) {
  // The port differs from run to run, so Host and Origin are built from the bound one.
  const std::string own = "127.0.0.1:" + std::to_string(port_);
  struct Case {
    std::string what;
    std::string request_line;
    std::string fields;
    std::string status;
  };
  const Case cases[] = {
      {"a form's post", "POST /__quenlar/reset",
       "Host: " + own + "\r\nOrigin: http://" + own +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\n",
       "403"},
      {"the kit's page's post", "POST /__quenlar/reset",
       "Host: " + own + "\r\nOrigin: http://" + own + "\r\nX-Quenlar-Admin: 1\r\n", "200"},
      {"a script's JSON", "POST /__quenlar/reset", "Host: " + own +
       "\r\nContent-Type: application/json\r\n", "200"},
      {"another site resolved to 127.0.0.1", "GET /__quenlar/calls",
       "Host: attacker.example:" + std::to_string(port_) + "\r\n", "403"},
      {"a page of another origin", "GET /__quenlar/calls",
       "Host: " + own + "\r\nOrigin: http://attacker.example\r\n", "403"},
      {"curl", "GET /__quenlar/calls", "Host: " + own + "\r\n", "200"},
  };
  for (const Case& c : cases) {
    const auto [reply, end] = round_trip(c.request_line + " HTTP/1.1\r\n" + c.fields +
                                         "Connection: close\r\nContent-Length: 0\r\n\r\n");
    // In "HTTP/1.1 200" the status starts at index 9, after eight characters of version and a
    // space.
    EXPECT_EQ(reply.substr(9, 3), c.status) << c.what << "\n" << reply;
  }
}

}  // namespace
}  // namespace quenlar::sim
