/*
 * Tests the server at two levels: as an object run on a thread of this process, and as a child
 * program judged by its exit status, first output line, files and replies. One fixture makes the
 * certificates, and two others build on it, adding a running server or the handling of the child
 * process. Servers are mostly started on port 0, and the port really bound is read back before a
 * client connects. An in-process server has to be bound, run on its thread and seen running before
 * use, then stopped before the thread is joined.
 */
#include "sim/homolog_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "build_settings.h"
#include "service/service_description.h"
#include "sim/certs.h"
#include "station/dna_form.h"
#include "tests/sim/client_requests.h"
#include "tests/sim/raw_client.h"
#include "tests/sim/reply_view.h"

namespace quenlar::sim {
namespace {

using namespace testing;
namespace fs = std::filesystem;

const std::string kPath(kServicePath);

// mkdtemp overwrites the six X in place and creates the directory, so it needs the writable buffer
// of the string. Removing the directory is left to the caller.
fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "quenlar-sim-XXXXXX").string();
  EXPECT_NE(mkdtemp(pattern.data()), nullptr);
  return pattern;
}

// The DNA is computed from the request's own cpf, cnpj, crm and uf. A test that changes one of
// these afterwards must compute it again; the passwords do not enter into it.
Solicitacao valid_request() {
  Solicitacao s;
  s.dna =
      dna::station_dna(dna::machine_part("test-station"), s.cpf, s.cnpj, s.crm, s.uf, "16/12/2026");
  return s;
}

// A client that trusts only the test CA, as the tool does with its CA file.
std::unique_ptr<httplib::SSLClient> trusting_client(const std::string& host, int port,
                                                    const fs::path& ca) {
  auto client = std::make_unique<httplib::SSLClient>(host, port);
  client->set_ca_cert_path(ca.c_str());
  client->enable_server_certificate_verification(true);
  return client;
}

httplib::Result post(httplib::SSLClient& client, const std::string& body,
                     const std::string& path = kPath) {
  // The result is false only when no HTTP reply came, for example after a failed TLS handshake. A
  // 404 or 500 is still a true result, so tests check the result first and the status after it.
  return client.Post(path.c_str(), {{"SOAPAction", "\"\""}}, body, "text/xml; charset=utf-8");
}

// The certificate material of --make-certs, made once for the suite.
class Certs : public ::testing::Test {
 protected:
  // GoogleTest calls this once for each suite, and each fixture class derived from this one forms
  // a suite of its own. The directory is therefore made anew for each of them, and the shared dir_
  // always names the current one.
  static void SetUpTestSuite() {
    dir_ = make_temp_dir();
    make_certs(dir_);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static fs::path dir_;
};
fs::path Certs::dir_;

// The server in this process, over HTTPS on a free port.
class HttpsServerTest : public Certs {
 protected:
  void SetUp() override {
    server_ = std::make_unique<HomologServer>(
        service_,
        ServerOptions{(dir_ / "server.pem").string(), (dir_ / "server.key").string(), {}, {}});
    // bind(0) lets the system choose a free port and returns it. The port is thus known before the
    // thread starts, and the wait below keeps a test from calling a server that is not yet
    // running.
    port_ = server_->bind(0);
    thread_ = std::thread([this] { server_->run(); });
    while (!server_->running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    // The order matters: join() waits for run() to return, which stop() brings about.
    server_->stop();
    thread_.join();
  }

  // Declared before server_, so it is destroyed after the server that was constructed with it.
  HomologService service_{Credentials{}, settings::kServiceNamespace};
  std::unique_ptr<HomologServer> server_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(HttpsServerTest, PassesTheFourPhasesOverHttps) {
  // The URL must name the port that was bound, not the 0 that was asked for.
  EXPECT_EQ(server_->url(), "https://127.0.0.1:" + std::to_string(port_) + kPath);
  auto client = trusting_client("127.0.0.1", port_, dir_ / "ca.pem");

  auto granted = post(*client, executar_solicitacao(valid_request()));
  ASSERT_TRUE(granted) << httplib::to_string(granted.error());
  EXPECT_EQ(granted->status, 200);
  EXPECT_EQ(granted->get_header_value("Content-Type"), "text/xml; charset=utf-8");
  const ReplyView r1 = view_reply(granted->body);
  ASSERT_EQ(r1["inAutorizacaoSolicitacao"], "00S");
  const std::string number = r1["nuAutorizacao"];

  const Medicine sent{.qt_autorizada = "30", .vl_ms = "7.5", .vl_paciente = "22.2"};
  // The rows run in order on one authorisation: each phase needs the state the one before it left.
  // The number comes from the first reply, and the receipt repeats the 88 of the confirmation.
  const struct {
    std::string doc;
    const char* field;
    const char* code;
  } phases[] = {
      {confirmar_autorizacao("4711", number, "88"), "inAutorizacaoSolicitacao", "00A"},
      {confirmar_recebimento(number, "88", sent), "codigoRetorno", "00R"},
      {executar_estorno(number, kDemoCnpj), "inSituacaoEstorno", "00E"},
  };
  for (const auto& phase : phases) {
    auto res = post(*client, phase.doc);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(view_reply(res->body)[phase.field], phase.code);
  }
}

// What a client puts in a request reaches the log line escaped: a line break
// or a terminal control in an attribute value cannot start a forged line.
TEST_F(Certs, FaultLogShowsClientBytesEscaped) {
  std::vector<std::string> lines;
  std::mutex lines_mutex;
  HomologService service{Credentials{}, settings::kServiceNamespace};
  HomologServer server(service, ServerOptions{(dir_ / "server.pem").string(),
                                              (dir_ / "server.key").string(),
                                              [&](const std::string& line) {
                                                // The callback is called while the server runs on
                                                // another thread. The test reads the lines without
                                                // this lock, but only after stop() and join().
                                                const std::lock_guard<std::mutex> lock(lines_mutex);
                                                lines.push_back(line);
                                              },
                                              {}});
  const int port = server.bind(0);
  std::thread thread([&] { server.run(); });
  while (!server.running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::string body = executar_solicitacao(valid_request());
  const std::string href = "href=\"#1\"";
  const auto at = body.find(href);
  ASSERT_NE(at, std::string::npos);
  // The control characters are written as character references, so the XML itself stays well
  // formed and the parser turns them into a line feed, a carriage return and U+009B. The last one
  // opens a terminal control sequence, here with 31m to switch the colour to red.
  body.replace(at, href.size(), "href=\"&#10;quenlar-homolog: forged&#13;&#x9B;31m\"");
  auto client = trusting_client("127.0.0.1", port, dir_ / "ca.pem");
  const auto reply = post(*client, body);
  // The server is stopped and joined before the reply is judged, because a failed ASSERT returns
  // at once and would leave the thread joinable.
  server.stop();
  thread.join();

  ASSERT_TRUE(reply) << httplib::to_string(reply.error());
  EXPECT_EQ(reply->status, 500);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\\nquenlar-homolog: forged\\r\\u009b31m"), std::string::npos)
      << lines[0];
  for (const char c : lines[0]) {
    // The cast is needed where char is signed: a byte of 0x80 or more would be negative there and
    // pass for a control character.
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << lines[0];
  }
  // In UTF-8 the character U+009B is the two bytes C2 9B. Both lie above 0x7f, so the loop over
  // single bytes does not notice them.
  EXPECT_EQ(lines[0].find("\xc2\x9b"), std::string::npos) << lines[0];
}

TEST_F(HttpsServerTest, AnswersFaultsWithStatus500AndOtherPathsWith404) {
  // Connects by name instead of by address, so the certificate has to hold for localhost as well.
  auto client = trusting_client("localhost", port_, dir_ / "ca.pem");
  auto garbage = post(*client, "this is no XML");
  ASSERT_TRUE(garbage) << httplib::to_string(garbage.error());
  EXPECT_EQ(garbage->status, 500);
  EXPECT_EQ(garbage->get_header_value("Content-Type"), "text/xml; charset=utf-8");
  const ReplyView fault = view_reply(garbage->body);
  EXPECT_EQ(fault.response, "Fault");
  EXPECT_EQ(fault.fault_code, "soapenv:Client");

  // The body is a valid request, so the path alone accounts for the 404.
  auto elsewhere = post(*client, executar_solicitacao(valid_request()),
                        "/farmaciapopular/services/ServicoSolicitacaoWS");
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->status, 404);
}

TEST_F(HttpsServerTest, ServesItsDescriptionNamingItsOwnAddress) {
  auto client = trusting_client("127.0.0.1", port_, dir_ / "ca.pem");
  auto description = client->Get((kPath + "?wsdl").c_str());
  ASSERT_TRUE(description) << httplib::to_string(description.error());
  EXPECT_EQ(description->status, 200);
  EXPECT_EQ(description->get_header_value("Content-Type"), "text/xml; charset=utf-8");
  // The client's own reader finds the port's address in it.
  EXPECT_EQ(soap_address_of(description->body, "ServicoSolicitacaoWSService",
                            "ServicoSolicitacaoWS", "d"),
            server_->url());
  EXPECT_NE(description->body.find("targetNamespace=\"" + std::string(settings::kServiceNamespace)),
            std::string::npos);

  // The address the client used, as its Host field names it.
  auto named = client->Get((kPath + "?wsdl").c_str(), {{"Host", "kit.example.org:8443"}});
  ASSERT_TRUE(named) << httplib::to_string(named.error());
  EXPECT_EQ(
      soap_address_of(named->body, "ServicoSolicitacaoWSService", "ServicoSolicitacaoWS", "d"),
      "https://kit.example.org:8443" + kPath);

  // A GET without ?wsdl is no request of the service.
  auto plain = client->Get(kPath.c_str());
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 404);
}

TEST_F(HttpsServerTest, DoesNotShareItsPortWithASecondServer) {
  HomologService other{Credentials{}, settings::kServiceNamespace};
  HomologServer second(other, ServerOptions{});
  // The fixture's server already holds the port. The refusal has to come from bind(), before run()
  // is called, so there is no thread to clean up here.
  EXPECT_THROW(second.bind(port_), std::runtime_error);
}

// The client verifies the certificate but is not told of the test CA, so the handshake fails and
// the result is false, with no HTTP status at all.
TEST_F(HttpsServerTest, IsNotTrustedWithoutItsCa) {
  httplib::SSLClient client("127.0.0.1", port_);
  client.enable_server_certificate_verification(true);
  auto res = post(client, executar_solicitacao(valid_request()));
  EXPECT_FALSE(res);
}

// Whether a TLS handshake with the server on port succeeds when the client
// offers only the versions from min_version to max_version and, for TLS 1.2
// and older, the suites of cipher_list.
bool handshake(int port, int min_version, int max_version, const char* cipher_list) {
  // An OpenSSL client context verifies no certificate unless told to, so the outcome depends on
  // version and suites, not on trust. A failed TCP connection gives false too; the accepted cases
  // show that the port does answer.
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                            SSL_CTX_free);
  SSL_CTX_set_min_proto_version(context.get(), min_version);
  SSL_CTX_set_max_proto_version(context.get(), max_version);
  SSL_CTX_set_cipher_list(context.get(), cipher_list);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool done = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // SSL_set_fd does not hand over the descriptor: freeing the SSL object leaves it open. The
    // object goes at the end of this block, and only then is the descriptor closed.
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
    SSL_set_fd(ssl.get(), fd);
    done = SSL_connect(ssl.get()) == 1;
    if (done) SSL_shutdown(ssl.get());
  }
  ::close(fd);
  return done;
}

// The substitute speaks TLS 1.2 or newer, and TLS 1.2 only with
// forward-secret AEAD suites, whatever the library's defaults.
TEST_F(HttpsServerTest, SpeaksOnlyModernTls) {
  struct Case {
    const char* what;
    int min_version;
    int max_version;
    const char* suites;
    bool accepted;
  };
  // Each TLS 1.2 case pins both ends of the version range, so the client cannot move up to 1.3 and
  // escape the suite list. The ECDHE cases offer ECDSA and RSA variants, so the result does not
  // hang on the kind of key in the certificate. SECLEVEL=0 makes the client itself willing to
  // offer the old versions; otherwise it might refuse them before the server had a say.
  const Case cases[] = {
      {"TLS 1.3", TLS1_3_VERSION, TLS1_3_VERSION, "DEFAULT", true},
      {"TLS 1.2, ECDHE with AES-GCM", TLS1_2_VERSION, TLS1_2_VERSION,
       "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256", true},
      {"TLS 1.2, ECDHE with ChaCha20-Poly1305", TLS1_2_VERSION, TLS1_2_VERSION,
       "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305", true},
      {"TLS 1.2, RSA key exchange with AES-CBC", TLS1_2_VERSION, TLS1_2_VERSION, "AES128-SHA",
       false},
      {"TLS 1.2, RSA key exchange with AES-GCM", TLS1_2_VERSION, TLS1_2_VERSION,
       "AES128-GCM-SHA256:AES256-GCM-SHA384", false},
      {"TLS 1.2, ECDHE with AES-CBC", TLS1_2_VERSION, TLS1_2_VERSION,
       "ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA384", false},
      {"TLS 1.1", TLS1_VERSION, TLS1_1_VERSION, "DEFAULT:@SECLEVEL=0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(handshake(port_, c.min_version, c.max_version, c.suites), c.accepted) << c.what;
  }
}

TEST(HttpServer, ServesPlainHttpWithoutCertificate) {
  HomologService service{Credentials{}, settings::kServiceNamespace};
  // Empty options, with neither certificate nor key, select plain HTTP, which the scheme of url()
  // has to show.
  HomologServer server(service, ServerOptions{});
  const int port = server.bind(0);
  std::thread thread([&] { server.run(); });
  while (!server.running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(port) + kPath);
  httplib::Client client("127.0.0.1", port);
  auto res = client.Post(kPath.c_str(), {{"SOAPAction", "\"\""}},
                         executar_solicitacao(valid_request()), "text/xml; charset=utf-8");
  server.stop();
  thread.join();
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(view_reply(res->body)["inAutorizacaoSolicitacao"], "00S");
}

TEST(HttpServer, ServesOnAnIpv6LoopbackAddress) {
  HomologService service{Credentials{}, settings::kServiceNamespace};
  HomologServer server(service, ServerOptions{});
  int port = 0;
  try {
    // A machine without IPv6 throws here, before the thread exists, so skipping leaves nothing to
    // join.
    port = server.bind("::1", 0);
  } catch (const std::runtime_error& e) {
    GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
  }
  EXPECT_TRUE(server.on_loopback());
  // An IPv6 address stands in brackets in a URL, which keeps its own colons apart from the one
  // before the port.
  EXPECT_EQ(server.url(), "http://[::1]:" + std::to_string(port) + kPath);
  std::thread thread([&] { server.run(); });
  while (!server.running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  httplib::Client client("::1", port);
  auto description = client.Get((kPath + "?wsdl").c_str());
  server.stop();
  thread.join();
  ASSERT_TRUE(description) << httplib::to_string(description.error());
  EXPECT_EQ(description->status, 200);
}

// The program itself, as the main job runs it.
class ProgramTest : public Certs {
 protected:
  // Without QUENLAR_BIN_DIR the path is relative, so the tests must then be started from a
  // directory that has ../bin beside it.
  static fs::path program() {
    const char* bin = std::getenv("QUENLAR_BIN_DIR");
    return fs::path(bin ? bin : "../bin") / "quenlar-homolog";
  }

  // Runs the program to its end; returns its exit status.
  static int run(std::vector<std::string> args) {
    args.insert(args.begin(), program().string());
    const pid_t pid = fork();
    if (pid == 0) {
      // The child's output is discarded, since callers of run() look only at the exit status.
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      exec(args);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal gives -1, so a crash cannot pass for the usage error 2 or for
    // success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // execv wants an array of pointers closed by a null pointer. The pointers lead into args, which
  // stays alive because a successful execv never returns.
  [[noreturn]] static void exec(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and buffered output that the
    // child copied from the test process; 127 is the shell's status for a command not found.
    _exit(127);
  }

  // Starts the program and reads its first line of output.
  void start(std::vector<std::string> args) {
    args.insert(args.begin(), program().string());
    line_.clear();
    int out[2];
    // A failed ASSERT here returns from start() only, not from the test. line_ is then empty,
    // which the tests notice because port() is 0 or their pattern does not match.
    ASSERT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      // Both settings are made between fork and exec: an ignored signal and a resource limit carry
      // over into the new program, while the test process keeps its own.
      if (file_limit_ > 0) {
        // Writes past the limit fail (EFBIG) rather than end the program.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{file_limit_, file_limit_};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      exec(args);
    }
    // The parent must give up its copy of the write end, or read() would never report the end of
    // output if the program died early.
    close(out[1]);
    pollfd p{out[0], POLLIN, 0};
    // Output may arrive in pieces, so reading goes on until a line break, the end of output, or 20
    // seconds in which nothing came. The wait starts afresh with every piece.
    while (line_.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
      char buffer[256];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line_.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
  }

  // Sends SIGTERM and returns the exit status.
  int stop() {
    // Call this only with a child running: with pid_ at -1, kill() would signal every process the
    // user is allowed to signal.
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Marks the child as reaped, so TearDown does not signal a process number that may since
    // belong to another process.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void TearDown() override {
    // Ends the program when a failed ASSERT left the test before its own stop(); otherwise it
    // would go on running after the test.
    if (pid_ > 0) stop();
  }

  // The port of the "listening on" line.
  int port() const {
    const std::smatch found = [this] {
      std::smatch m;
      std::regex_search(line_, m, std::regex(R"(:([0-9]+)/)"));
      return m;
    }();
    return found.empty() ? 0 : std::stoi(found[1]);
  }

  // Whether the program's memory can be judged: AddressSanitizer keeps freed
  // memory in quarantine and shadows the rest, so under it the peak says
  // nothing of the program's own use.
  static bool memory_is_measured() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#else
    return true;
#endif
  }

  // The program's peak resident size so far, in KiB (VmHWM).
  long peak_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      // The six characters of the label are cut off; stol skips the blanks before the number and
      // stops at the unit. Being a high-water mark, the value does not drop when memory is freed,
      // so a difference of two readings shows only growth beyond the earlier peak.
      if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
  }

  // The running child, or -1 when there is none.
  pid_t pid_ = -1;
  std::string line_;
  rlim_t file_limit_ = 0;  // the largest file the program may write, when set
};

TEST_F(ProgramTest, MakesCertificatesWithAPrivateKey) {
  // The certs directory does not exist yet, so the program has to create it. Cleaning up therefore
  // removes its parent, the temporary directory.
  const fs::path dir = make_temp_dir() / "certs";
  ASSERT_EQ(run({"--make-certs", dir.string()}), 0);
  for (const char* file : {"ca.pem", "server.pem", "server.key"}) {
    EXPECT_TRUE(fs::exists(dir / file)) << file;
  }
  struct stat key {};
  ASSERT_EQ(stat((dir / "server.key").c_str(), &key), 0);
  // The mask drops the file type bits; what remains must let the owner alone read and write the
  // key.
  EXPECT_EQ(key.st_mode & 0777, 0600u);
  fs::remove_all(dir.parent_path());
}

// The names and addresses the server certificate in dir is good for.
bool certificate_covers(const fs::path& dir, const std::string& name) {
  std::FILE* file = std::fopen((dir / "server.pem").c_str(), "r");
  if (!file) return false;
  X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (!cert) return false;
  const bool address = name.find_first_not_of("0123456789.") == std::string::npos ||
                       name.find(':') != std::string::npos;
  // Compared with 1 because these functions return negative values on errors, which would
  // otherwise count as true.
  const bool covers = address ? X509_check_ip_asc(cert, name.c_str(), 0) == 1
                              : X509_check_host(cert, name.c_str(), name.size(), 0, nullptr) == 1;
  X509_free(cert);
  return covers;
}

// --make-certs covers the kit's own names and the host of --listen, whatever
// its kind, so a client checking the name accepts the kit wherever it listens.
TEST_F(ProgramTest, MakesCertificatesForEveryAddressItListensOn) {
  const fs::path base = make_temp_dir();
  // The listen values come with and without a port and with bracketed IPv6. The machine need not
  // own the addresses: with --make-certs the program writes its files and exits, which run() waits
  // for. An empty value leaves --listen out.
  const struct {
    std::string listen;
    std::vector<std::pair<std::string, bool>> covers;
  } cases[] = {
      {"",
       {{"localhost", true},
        {"127.0.0.1", true},
        {"::1", true},
        {"kit.lan", false},
        {"127.0.0.2", false}}},
      {"kit.lan:8443",
       {{"kit.lan", true}, {"localhost", true}, {"::1", true}, {"other.lan", false}}},
      {"[::1]:8443", {{"::1", true}, {"127.0.0.1", true}}},
      {"192.0.2.7", {{"192.0.2.7", true}, {"192.0.2.8", false}, {"localhost", true}}},
      {"[2001:db8::5]", {{"2001:db8::5", true}, {"2001:db8::6", false}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own directory, so no certificate of an earlier case can answer for it.
    const fs::path dir = base / std::to_string(n++);
    std::vector<std::string> args{"--make-certs", dir.string()};
    if (!c.listen.empty()) args.insert(args.end(), {"--listen", c.listen});
    ASSERT_EQ(run(args), 0) << c.listen;
    for (const auto& [name, expected] : c.covers) {
      EXPECT_EQ(certificate_covers(dir, name), expected) << c.listen << ": " << name;
    }
  }
  fs::remove_all(base);
}

TEST_F(ProgramTest, ServesOverHttpsWithTheGivenCredentialsUntilSigterm) {
  start({"--port", "0", "--cert", (dir_ / "server.pem").string(), "--key",
         (dir_ / "server.key").string(), "--senha-farmacia", "senha-local"});
  const std::regex listening(
      "quenlar-homolog: listening on https://127\\.0\\.0\\.1:([0-9]+)"
      "/farmaciapopular-autorizador/services/ServicoSolicitacaoWS\n");
  std::smatch match;
  // The pattern has to match the whole of line_, line break included, so extra text before or
  // after the address fails the test.
  ASSERT_TRUE(std::regex_match(line_, match, listening)) << line_;
  const int port = std::stoi(match[1]);

  auto client = trusting_client("127.0.0.1", port, dir_ / "ca.pem");
  Solicitacao demo = valid_request();
  auto refused = post(*client, executar_solicitacao(demo));
  ASSERT_TRUE(refused) << httplib::to_string(refused.error());
  EXPECT_EQ(view_reply(refused->body)["inAutorizacaoSolicitacao"], "02S");
  // Only the password changes between the two requests, and the DNA does not depend on it. The
  // change from 02S to 00S therefore comes from --senha-farmacia.
  demo.login.senha_farmacia = "senha-local";
  auto granted = post(*client, executar_solicitacao(demo));
  ASSERT_TRUE(granted);
  EXPECT_EQ(view_reply(granted->body)["inAutorizacaoSolicitacao"], "00S");

  // Status 0 means the program caught SIGTERM and ended in order; had the signal killed it, stop()
  // would return -1.
  EXPECT_EQ(stop(), 0);
}

TEST_F(ProgramTest, ListensWhereItIsTold) {
  start({"--listen", "127.0.0.1", "--port", "0"});
  EXPECT_TRUE(std::regex_match(line_, std::regex("quenlar-homolog: listening on "
                                                 "http://127\\.0\\.0\\.1:[0-9]+/.*\n")))
      << line_;
  EXPECT_EQ(stop(), 0);
  // Host and port in one argument this time. The line must show the host as it was given,
  // localhost, and not the address it resolves to.
  start({"--listen", "localhost:0"});
  EXPECT_TRUE(std::regex_match(line_, std::regex("quenlar-homolog: listening on "
                                                 "http://localhost:[0-9]+/.*\n")))
      << line_;
  EXPECT_EQ(stop(), 0);
}

TEST_F(ProgramTest, RefusesBadUsage) {
  // Among the tokens only "short-token", with 11 characters, is short. The other three have 16 or
  // 17 and contain spaces or a tab, so their length does not explain the refusal.
  const std::vector<std::string> bad[] = {
      {"--port", "http"},
      {"--port", "70000"},
      {"--cert", "a.pem"},
      {"--frobnicate"},
      {"--cnpj", "abc"},
      {"--port"},
      {"--make-certs", ""},
      {"--listen", "a b"},
      {"--listen", "host:70000"},
      {"--listen", "[::1"},
      {"--listen", ""},
      {"--listen", "h:1", "--port", "2"},
      {"--listen", "[::1]x"},
      // An admin token that cannot be sent in an Authorization field.
      {"--admin-token", std::string(16, ' ')},
      {"--admin-token", "short-token"},
      {"--admin-token", "sixteen chars ok"},
      {"--admin-token", "token\twith-a-tab!"},
  };
  // Status 2 stands for a usage error and differs from 127, a program that could not be started,
  // and from -1, one that a signal ended.
  for (const auto& args : bad) EXPECT_EQ(run(args), 2) << args[0];
  EXPECT_EQ(run({"--help"}), 0);
  EXPECT_EQ(run({"--version"}), 0);
}

// A request that sends header-like lines without end, as chunk extensions
// or a trailer, is refused at the header bound: the kit's own peak resident
// size stays far below what the client sent.
TEST_F(ProgramTest, ChunkLinesCostBoundedMemory) {
  start({"--port", "0"});
  ASSERT_GT(port(), 0) << line_;
  const long before = peak_kib();
  // The first case opens a chunk of one byte whose extension never ends; the second sends the last
  // chunk and then a trailer field that never ends. The filler has no line break, so a single line
  // keeps growing.
  const struct {
    const char* what;
    std::string line_start;
  } cases[] = {{"a chunk extension", "1;x="}, {"a trailer line", "0\r\nX-Trailer: "}};
  for (const auto& c : cases) {
    RawClient client(port());
    ASSERT_TRUE(client.send("POST " + kPath +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Transfer-Encoding: chunked\r\n\r\n" +
                            c.line_start));
    // 64 MiB, a MiB at a time, until the kit stops reading.
    std::thread sender([&client] {
      // Sending has its own thread so that the reply can be read meanwhile. The loop has no body:
      // it ends after 64 rounds or at the first send that fails.
      const std::string mib(1 << 20, 'e');
      for (int i = 0; i < 64 && client.send(mib); ++i) {
      }
    });
    const std::string reply = client.read_reply();
    sender.join();
    // 431 is the HTTP status for header fields that are too large.
    EXPECT_EQ(status_of(reply), 431) << c.what << ": " << reply.substr(0, 100);
  }
  const long after = peak_kib();
  if (memory_is_measured()) {
    // The readings are in KiB, so the limit is 16 MiB. It covers both cases together, since the
    // first reading was taken before either.
    EXPECT_LT(after - before, 16 * 1024) << "peak from " << before << " KiB to " << after << " KiB";
  }
  EXPECT_EQ(stop(), 0);
}

// A SOAP call with a body of `size` bytes (not a request of the service: a
// fault, kept in the journal all the same).
httplib::Result post_junk(httplib::Client& client, std::size_t size) {
  // The tags add 7 bytes to the filler: size 40000 makes a body of 40007 bytes.
  return client.Post(kPath.c_str(), {{"SOAPAction", "\"\""}},
                     "<x>" + std::string(size, 'j') + "</x>", "text/xml; charset=utf-8");
}

// The journal is read a bounded page at a time, whatever its size; the pages
// together hold every call once, and reading them costs the kit little memory.
TEST_F(ProgramTest, ReadsALargeJournalInBoundedPages) {
  start({"--port", "0"});
  ASSERT_GT(port(), 0) << line_;
  httplib::Client client("127.0.0.1", port());
  constexpr int kCalls = 300;
  for (int i = 0; i < kCalls; ++i) ASSERT_TRUE(post_junk(client, 40000));
  // Read after the journal is filled, so the difference below counts what reading it costs and not
  // what storing it did.
  const long before = peak_kib();
  std::string next = "/__quenlar/calls";
  std::set<std::int64_t> ids;
  int pages = 0;
  while (!next.empty()) {
    const auto page = client.Get(next.c_str());
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);
    EXPECT_LT(page->body.size(), 2u << 20);
    const auto data = nlohmann::json::parse(page->body);
    // insert() reports false for an id seen before, so a call that appears on two pages fails
    // here. Together with the count of 300 below, this shows that each call is listed exactly
    // once.
    for (const auto& call : data["calls"])
      EXPECT_TRUE(ids.insert(call["id"].get<std::int64_t>()).second);
    // The server supplies the path of the following page; any value that is not a string makes
    // next empty and ends the loop.
    next = data["next"].is_string() ? data["next"].get<std::string>() : std::string();
    ++pages;
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCalls));
  EXPECT_GE(pages, 8);  // about 33 KB a call, 1 MiB a page
  const long after = peak_kib();
  // The journal holds about 20 MB of documents; one page is about 1 MiB.
  if (memory_is_measured()) {
    // 12 MiB is less than the whole journal, so a server that loaded all of it to answer a page
    // would go over the limit.
    EXPECT_LT(after - before, 12 * 1024) << "peak from " << before << " KiB to " << after << " KiB";
  }
  // Out of bounds.
  EXPECT_EQ(client.Get("/__quenlar/calls?limit=1001")->status, 400);
  EXPECT_EQ(client.Get("/__quenlar/calls?before=0")->status, 400);
  EXPECT_EQ(stop(), 0);
}

// When the data file cannot be written, calls are still answered, and health
// says why with 503 (GET and HEAD) for a CI to stop on.
TEST_F(ProgramTest, HealthSaysWhenTheDataFileCannotBeWritten) {
  const fs::path dir = make_temp_dir();
  // Has to be set before start(), which applies it in the child, and is cleared right after so
  // that a later start() has no limit. The 40 bodies sent below come to 1,600,280 bytes, about
  // three times the 524,288 allowed.
  file_limit_ = 512 * 1024;
  start({"--port", "0", "--data", (dir / "kit.db").string()});
  file_limit_ = 0;
  ASSERT_GT(port(), 0) << line_;
  httplib::Client client("127.0.0.1", port());
  auto health = client.Get("/__quenlar/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200) << health->body;
  EXPECT_EQ(client.Head("/__quenlar/health")->status, 200);
  // The limit is reached somewhere within this loop, yet each call must get the same SOAP fault,
  // before and after it.
  for (int i = 0; i < 40; ++i) {
    const auto call = post_junk(client, 40000);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->status, 500);  // the fault of a request that is none, not a bare error
    EXPECT_NE(call->body.find("faultstring"), std::string::npos);
  }
  health = client.Get("/__quenlar/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 503) << health->body;
  const auto data = nlohmann::json::parse(health->body);
  EXPECT_EQ(data["status"], "unavailable");
  ASSERT_FALSE(data["problems"].empty());
  const std::string code = data["problems"][0]["code"];
  // Either code will do: the test requires that the failed write is reported, not which of the two
  // causes it is put down to.
  EXPECT_TRUE(code == "data_file_unwritable" || code == "disk_full") << code;
  EXPECT_EQ(client.Head("/__quenlar/health")->status, 503);
  EXPECT_EQ(stop(), 0);
  fs::remove_all(dir);
}

// --log keeps one line per request, refusals included, in the shape of an
// access log: client, time, request, status, size, duration, operation, code.
TEST_F(ProgramTest, LogsEveryRequestToTheLogFile) {
  const fs::path dir = make_temp_dir();
  const fs::path log = dir / "kit.log";
  start({"--port", "0", "--log", log.string()});
  ASSERT_GT(port(), 0) << line_;
  httplib::Client client("127.0.0.1", port());
  Solicitacao demo = valid_request();
  ASSERT_TRUE(client.Post(kPath.c_str(), {{"SOAPAction", "\"\""}}, executar_solicitacao(demo),
                          "text/xml; charset=utf-8"));
  ASSERT_TRUE(client.Get("/nowhere"));
  ASSERT_TRUE(client.Get("/__quenlar/health"));
  {
    RawClient raw(port());
    // A single header field of 20000 bytes goes beyond what the server accepts, so it answers
    // before there is a complete request to handle.
    ASSERT_TRUE(raw.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(20000, 'b') +
                         "\r\n\r\n"));
    EXPECT_EQ(status_of(raw.read_reply()), 431);
  }
  // The log is read only after the program has ended, when it can write no more lines.
  EXPECT_EQ(stop(), 0);
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  struct stat mode {};
  ASSERT_EQ(stat(log.c_str(), &mode), 0);
  EXPECT_EQ(mode.st_mode & 0777, 0600u);
  // Matches a time such as [16/Dec/2026:10:20:30.123 +0000], with milliseconds and always in UTC.
  const std::string time = R"(\[\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d\.\d{3} \+0000\])";
  // The requests were sent one after another, so the lines have a fixed order. In the last one,
  // dashes take the place of the request line and the size. The service path enters the pattern
  // unescaped, which works as long as it holds no characters special to a regex.
  const std::string expected[] = {
      "127\\.0\\.0\\.1 - - " + time + " \"POST " + std::string(kServicePath) +
          R"( HTTP/1.1" 200 \d+ \d+ms executarSolicitacao 00S)",
      "127\\.0\\.0\\.1 - - " + time +
          R"( "GET /nowhere HTTP/1.1" 404 \d+ \d+ms - - refused: no such path)",
      "127\\.0\\.0\\.1 - - " + time + R"( "GET /__quenlar/health HTTP/1.1" 200 \d+ \d+ms - -)",
      "127\\.0\\.0\\.1 - - " + time +
          R"( "-" 431 - 0ms - - refused: header, chunk or trailer lines too large)",
  };
  // An ASSERT, because the loop below uses the same index for both arrays and would run past the
  // expected lines if the log held more.
  ASSERT_EQ(lines.size(), std::size(expected)) << (lines.empty() ? "" : lines[0]);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << lines[i];
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quenlar::sim
