/*
 * Exercises the store that keeps authorisations, the last number given and the journal of calls,
 * both in memory and in an SQLite file. Small helpers supply temporary folders, whole-file reads
 * and writes, and ready-made call records; another turns a failed opening into text that can be
 * compared. Tests of persistence close one store and open another on the same path, while those of
 * bounds, paging and filters work in memory. A store on a file holds it for as long as it lives,
 * so the scopes around stores decide when a file can be copied or opened again.
 */
#include "sim/kit_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace quenlar::sim {
namespace {

namespace fs = std::filesystem;

// Owns a fresh folder for one test. Declare it before any store inside it, so that the store
// closes its file before the folder is removed.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quenlar-kit-XXXXXX").string();
    // Throws because an ASSERT, which returns from the function, cannot be used in a constructor.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    // Errors are collected and dropped: an exception leaving a destructor would end the whole test
    // program.
    std::error_code ignored;
    // Gives the owner full rights on the folder again, without which its entries could not be
    // listed or deleted.
    fs::permissions(path_, fs::perms::owner_all, ignored);
    fs::remove_all(path_, ignored);
  }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Reads the file as raw bytes, so that two reads can be compared exactly. A file that cannot be
// opened gives "".
std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces the file's whole content. The temporary stream is closed at the end of the statement,
// so the bytes are there for the next line.
void write(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// A complete journal record in which only the operation, the CNPJ and the authorisation vary. Its
// id is left alone, and so is the scenario, which the restart test expects to come back empty.
CallRecord call(std::string operation, std::string cnpj, std::string autorizacao = {}) {
  CallRecord c;
  c.time = "2026-12-16T12:00:00.000Z";
  c.client = "127.0.0.1";
  c.operation = std::move(operation);
  c.cnpj = std::move(cnpj);
  c.autorizacao = std::move(autorizacao);
  c.code = "00S";
  c.http_status = 200;
  c.notes = {"a note"};
  c.request = "<req/>";
  c.reply = "<rep/>";
  return c;
}

// The message of the error opening raises, or "" when it opens.
std::string open_error(const fs::path& file) {
  try {
    // The store closes again at the end of the try block, so a successful attempt does not keep
    // the file in use.
    KitStore store(StoreOptions{file.string()});
  } catch (const StoreError& e) {
    return e.what();
  }
  return "";
}

TEST(KitStoreTest, KeepsAuthorisationsTheJournalAndTheNumbersAcrossARestart) {
  TempDir dir;
  const auto file = dir / "kit.db";
  {
    KitStore store(StoreOptions{file.string()});
    store.save_authorization({"1001", "11222333000181", "{\"a\":1}"});
    // Saving the same number again replaces the document: the reopened store holds one
    // authorisation, with "a" at 2.
    store.save_authorization({"1001", "11222333000181", "{\"a\":2}"});
    store.set_last_number(1001);
    store.append_call(call("executarSolicitacao", "11222333000181", "1001"));
  }
  // The first store was closed by the end of its block, so whatever this one returns came from the
  // file.
  KitStore store(StoreOptions{file.string()});
  ASSERT_TRUE(store.authorization("1001"));
  EXPECT_EQ(store.authorization("1001")->document, "{\"a\":2}");
  EXPECT_EQ(store.authorization_count(), 1u);
  EXPECT_EQ(store.last_number(), 1001);
  const auto calls = store.calls({});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].autorizacao, "1001");
  EXPECT_EQ(calls[0].notes, std::vector<std::string>{"a note"});
  EXPECT_EQ(calls[0].http_status, 200);
  // A call that met no rule must come back without a scenario, not with 0, which would name the
  // first rule.
  EXPECT_FALSE(calls[0].scenario);
}

TEST(KitStoreTest, InMemoryStartsEmptyEachTime) {
  { KitStore(StoreOptions{}).save_authorization({"1", "2", "{}"}); }
  // The store above was a temporary and is already gone; a second one in memory shares nothing
  // with it.
  KitStore store(StoreOptions{});
  EXPECT_FALSE(store.authorization("1"));
}

TEST(KitStoreTest, TheJournalKeepsTheNewestUpToItsBound) {
  // The second option is the journal's bound. Of op0 to op11 the last five stay, op7 to op11.
  KitStore store(StoreOptions{"", 5});
  for (int i = 0; i < 12; ++i) store.append_call(call("op" + std::to_string(i), "1"));
  const auto calls = store.calls({});
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls.front().operation, "op11");  // newest first
  EXPECT_EQ(calls.back().operation, "op7");
  EXPECT_EQ(store.call_count(), 5u);
}

// Calls appended while the journal is read, part by part, from many threads:
// every read sees each call once, newest first, and in the end the journal
// holds the newest up to its bound, with no gap.
TEST(KitStoreTest, TheJournalTakesCallsWhileItIsRead) {
  // Eight threads append 500 calls each, 4000 in all against a bound of 1000, so old calls are
  // dropped while reads are under way.
  KitStore store(StoreOptions{"", 1000});
  constexpr int kThreads = 8;
  constexpr int kEach = 500;
  // Counts the threads still appending, so the reading loop knows when to stop.
  std::atomic<int> writers{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&store, &writers, t] {
      for (int i = 0; i < kEach; ++i) {
        // The CNPJ field carries the thread's index and the authorisation field its step, which
        // lets the end of the test check the order within each thread.
        store.append_call(call("op", std::to_string(t), std::to_string(i)));
      }
      --writers;
    });
  }
  int reads = 0;
  // The second condition guarantees at least one read even if the writers finish before the loop
  // begins.
  while (writers > 0 || reads == 0) {
    const std::vector<CallRecord> calls = store.calls({});
    ++reads;
    ASSERT_LE(calls.size(), 1000u);
    // Ids must strictly fall, which rules out both a wrong order and a call seen twice.
    for (std::size_t i = 1; i < calls.size(); ++i) ASSERT_LT(calls[i].id, calls[i - 1].id);
  }
  for (std::thread& t : threads) t.join();
  const std::vector<CallRecord> calls = store.calls({});
  ASSERT_EQ(calls.size(), 1000u);
  // A thousand different ids in falling order that span 999 can have no gap between them.
  EXPECT_EQ(calls.front().id - calls.back().id, 999);
  EXPECT_EQ(store.call_count(), 1000u);
  // Each thread's calls are kept in the order it made them.
  std::map<std::string, int> last;
  // Walks from the oldest call to the newest, so each thread's step numbers should rise.
  for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
    const int number = std::stoi(it->autorizacao);
    const auto seen = last.find(it->cnpj);
    // The first call seen from a thread has nothing to be compared with. It need not be step 0,
    // since older calls were dropped.
    if (seen != last.end()) {
      EXPECT_GT(number, seen->second);
    }
    last[it->cnpj] = number;
  }
}

TEST(KitStoreTest, AuthorisationsAreBoundedToo) {
  // The third option bounds the authorisations. Of 0 to 4 the oldest two, 0 and 1, make room and
  // three remain.
  KitStore store(StoreOptions{"", 10, 3});
  for (int i = 0; i < 5; ++i) store.save_authorization({std::to_string(i), "c", "{}"});
  EXPECT_EQ(store.authorization_count(), 3u);
  EXPECT_FALSE(store.authorization("1"));
  EXPECT_TRUE(store.authorization("2"));
  EXPECT_EQ(store.authorizations_of("c", 0, 10).total, 3u);
}

TEST(KitStoreTest, GivesAPharmacysAuthorisationsAPageAtATime) {
  // Two pharmacies are saved alternately, so a page that counted the other one's entries in its
  // skip would come out wrong.
  KitStore store(StoreOptions{});
  for (int i = 0; i < 7; ++i) {
    store.save_authorization({std::to_string(i), "c", "{}"});
    store.save_authorization({"d" + std::to_string(i), "d", "{}"});
  }
  // Seven authorisations in pages of three: skipping 6 leaves one, and skipping 7 or a million
  // gives an empty page rather than an error.
  const struct {
    std::uint64_t skip;
    std::vector<std::string> numbers;
  } cases[] = {{0, {"0", "1", "2"}}, {3, {"3", "4", "5"}}, {6, {"6"}}, {7, {}}, {1'000'000, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.skip);
    const AuthorizationPage page = store.authorizations_of("c", c.skip, 3);
    std::vector<std::string> numbers;
    for (const StoredAuthorization& a : page.items) numbers.push_back(a.number);
    EXPECT_EQ(numbers, c.numbers);
    // The total is the pharmacy's whole count, whatever the skip, so it stays 7 even on an empty
    // page.
    EXPECT_EQ(page.total, 7u);
  }
  EXPECT_EQ(store.authorizations_of("x", 0, 3).total, 0u);
}

TEST(KitStoreTest, FiltersTheJournal) {
  // The four calls get the ids 1 to 4 in the order appended. The case with since at 2 relies on
  // this: it returns calls 4 and 3, so the bound itself is excluded.
  KitStore store(StoreOptions{});
  store.append_call(call("executarSolicitacao", "111", "9"));
  store.append_call(call("confirmarAutorizacao", "111", "9"));
  store.append_call(call("executarSolicitacao", "222", "8"));
  store.append_call(call("executarEstorno", "111", "7"));
  struct Case {
    CallFilter filter;
    std::vector<std::string> cnpj_operation;
  };
  // Several fields in one filter must all hold, and limit keeps the newest calls. The expected
  // lists are newest first.
  const Case cases[] = {
      {{},
       {"111 executarEstorno", "222 executarSolicitacao", "111 confirmarAutorizacao",
        "111 executarSolicitacao"}},
      {{.cnpj = "111"},
       {"111 executarEstorno", "111 confirmarAutorizacao", "111 executarSolicitacao"}},
      {{.operation = "executarSolicitacao"},
       {"222 executarSolicitacao", "111 executarSolicitacao"}},
      {{.autorizacao = "9"}, {"111 confirmarAutorizacao", "111 executarSolicitacao"}},
      {{.cnpj = "111", .operation = "executarSolicitacao"}, {"111 executarSolicitacao"}},
      {{.limit = 2}, {"111 executarEstorno", "222 executarSolicitacao"}},
      {{.since = 2}, {"111 executarEstorno", "222 executarSolicitacao"}},
      // Values are bound, never spliced into the query.
      {{.cnpj = "111' OR '1'='1"}, {}},
      {{.cnpj = "999"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const CallRecord& r : store.calls(c.filter)) got.push_back(r.cnpj + " " + r.operation);
    EXPECT_EQ(got, c.cnpj_operation);
  }
  store.clear_calls();
  EXPECT_TRUE(store.calls({}).empty());
  // Stores one item of each kind, so that clear_all is seen to remove authorisations as well as
  // calls.
  store.save_authorization({"1", "2", "{}"});
  store.append_call(call("x", "y"));
  store.clear_all();
  EXPECT_TRUE(store.calls({}).empty());
  EXPECT_FALSE(store.authorization("1"));
}

TEST(KitStoreTest, RefusesUnusableFilesAndLeavesThemUntouched) {
  TempDir dir;
  // A damaged copy of a real data file: its header kept, its pages overwritten.
  const auto good = dir / "good.db";
  {
    // The block closes the store before the file is copied. On the last close SQLite folds its
    // write-ahead log into the main file, so the copy is complete.
    KitStore store(StoreOptions{good.string()});
    for (int i = 0; i < 200; ++i)
      store.append_call(call("executarSolicitacao", std::string(500, 'x')));
  }
  std::string damaged = contents(good);
  ASSERT_GT(damaged.size(), 8192u);
  // Spares the first 4096 bytes, which include the SQLite header, and fills the rest with a
  // pattern: byte 4096 becomes 0, byte 4097 becomes 7. The file is still recognised as a database
  // but its content is broken.
  for (std::size_t i = 4096; i < damaged.size(); ++i) damaged[i] = static_cast<char>(i * 7);
  write(dir / "damaged.db", damaged);
  write(dir / "text.db", "name,value\nx,1\n");
  // Another program's database: tables, and no mark of ours.
  write(dir / "foreign.db", contents(good));
  {
    std::string bytes = contents(dir / "foreign.db");
    bytes[68] = bytes[69] = bytes[70] = bytes[71] = 0;  // the application id
    write(dir / "foreign.db", bytes);
  }
  write(dir / "readonly.db", contents(good));
  // The bytes are those of a good data file, so the permission is the only thing left to refuse.
  chmod((dir / "readonly.db").c_str(), 0444);
  fs::create_directory(dir / "folder.db");

  struct Case {
    std::string name;
    std::string message;
  };
  const Case cases[] = {
      {"damaged.db", "is damaged"},
      {"text.db", "is not a data file of quenlar-homolog (not an SQLite database)"},
      {"foreign.db", "belongs to another program, not to quenlar-homolog"},
      {"readonly.db", "is read-only"},
      {"folder.db", "is not a regular file"},
  };
  for (const Case& c : cases) {
    const auto file = dir / c.name;
    // Only regular files have bytes to compare; for the folder the text stays empty and the check
    // below is skipped.
    const std::string before = fs::is_regular_file(file) ? contents(file) : "";
    const std::string error = open_error(file);
    EXPECT_EQ(error, "data file " + file.string() + ": " + c.message) << c.name;
    if (fs::is_regular_file(file)) {
      // Opening must find out what is wrong without writing, since the file may belong to someone
      // else.
      EXPECT_EQ(contents(file), before) << c.name << " was changed";
    }
  }
}

// A folder this user cannot write is named as such, not as SQLite says it.
// /proc takes no new file, whoever asks.
TEST(KitStoreTest, NamesAFolderItCannotWrite) {
  const fs::path file = "/proc/quenlar-kit.db";
  EXPECT_EQ(open_error(file), "data file " + file.string() +
                                  ": cannot be written: its folder or the file is read-only for "
                                  "this user");
}

// Clearing the journal gives its space back: the data file (and its
// write-ahead log) shrink to what is left.
TEST(KitStoreTest, ClearingCompactsTheDataFile) {
  TempDir dir;
  const auto file = dir / "kit.db";
  // Adds up the database and its write-ahead log. A missing log sets the error code and counts as
  // nothing.
  const auto on_disk = [&file] {
    std::uintmax_t total = 0;
    for (const char* suffix : {"", "-wal"}) {
      std::error_code ec;
      const auto size = fs::file_size(file.string() + suffix, ec);
      if (!ec) total += size;
    }
    return total;
  };
  KitStore store(StoreOptions{file.string()});
  // Member pointers let the same fill, clear and measure steps run for both ways of clearing, on
  // one store.
  const struct {
    const char* what;
    void (KitStore::*clear)();
  } cases[] = {{"DELETE /__quenlar/calls", &KitStore::clear_calls},
               {"reset", &KitStore::clear_all}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // 300 requests of 30,000 bytes make 9,000,000, above the 8,388,608 (8 MiB) asked for below.
    for (int i = 0; i < 300; ++i) {
      CallRecord big = call("executarSolicitacao", "1");
      big.request = std::string(30000, 'r');
      store.append_call(big);
    }
    // The count waits for the store's writer, so the calls are on disk.
    ASSERT_EQ(store.call_count(), 300u);
    ASSERT_GT(on_disk(), 8u << 20);
    (store.*c.clear)();
    // After clearing, at most a quarter of a MiB may be left. Deleting rows alone would not shrink
    // the file, as SQLite keeps freed pages for reuse.
    EXPECT_LT(on_disk(), 256u * 1024);
    EXPECT_EQ(store.call_count(), 0u);
  }
}

TEST(KitStoreTest, AFileHeldByARunningKitIsRefused) {
  TempDir dir;
  const auto file = dir / "kit.db";
  // Stays open to the end of the test, so the file is in use while the child tries it.
  KitStore holder(StoreOptions{file.string()});
  holder.append_call(call("x", "y"));
  // Another process, as a second kit would be: locks are per process.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string error = open_error(file);
    // The leading :: picks the system call; a plain write would find this file's own helper.
    const ssize_t ignored = ::write(pipe_fds[1], error.data(), error.size());
    (void)ignored;
    // _exit skips destructors and exit handlers. An ordinary exit path could have the child remove
    // the folder or touch the store that the parent still uses.
    _exit(0);
  }
  // The parent must close its copy of the write end. Otherwise the read loop would never meet the
  // end of the data and would hang.
  close(pipe_fds[1]);
  std::string error;
  char buffer[512];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) error.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  // Collects the finished child so that it does not linger as a zombie.
  waitpid(child, &status, 0);
  EXPECT_EQ(error, "data file " + file.string() + ": is in use by another running quenlar-homolog");
  // The refused attempt must leave the first store working with its journal intact.
  EXPECT_EQ(holder.calls({}).size(), 1u);
}

TEST(KitStoreTest, KeepsDocumentsMaskedAndBounded) {
  // Two ways to carry a password: as the element's own text, and through an href pointing to
  // another element by id. Masking only the password element would leave "outro" readable in the
  // second.
  const std::string masked = journal_document(
      "<senhaFarmacia>segredo</senhaFarmacia><senhaVendedor href=\"#p\"/><m id=\"p\">outro</m>");
  EXPECT_EQ(masked.find("segredo"), std::string::npos);
  EXPECT_EQ(masked.find("outro"), std::string::npos);
  // A document of 100,000 bytes is cut below 40,000 and ends in an XML comment saying that more
  // was not kept.
  const std::string long_one = journal_document(std::string(100'000, 'a'));
  EXPECT_LT(long_one.size(), 40'000u);
  EXPECT_TRUE(long_one.ends_with("more bytes not kept -->"))
      << long_one.substr(long_one.size() - 60);
}

}  // namespace
}  // namespace quenlar::sim
