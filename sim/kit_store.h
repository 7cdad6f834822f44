// The kit's kept state in SQLite: the authorisations it granted and the
// journal of the calls it answered, in a file (--data) or in memory.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quenlar::sim {

// A data file that cannot be used: damaged, foreign, read-only or in use.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct StoreOptions {
  std::string path;                          // empty: in memory
  std::size_t journal_limit = 10'000;        // calls kept; the oldest go first
  std::size_t authorization_limit = 50'000;  // authorisations kept; the oldest go first
};

// One call as the journal keeps it. Empty texts stand for "none".
struct CallRecord {
  std::int64_t id = 0;  // grows with each call kept
  std::string time;     // RFC 3339, UTC, milliseconds
  std::string client;
  std::string operation;
  std::string cnpj;
  std::string autorizacao;
  std::optional<std::string> code;  // the status code returned
  std::optional<int> http_status;   // none when no reply was sent
  std::int64_t duration_ms = 0;
  std::optional<int> scenario;
  std::vector<std::string> notes;
  std::string request;  // passwords masked
  std::string reply;    // passwords masked
};

struct CallFilter {
  std::optional<std::string> cnpj = {};
  std::optional<std::string> operation = {};
  std::optional<std::string> autorizacao = {};
  std::optional<std::size_t> limit = {};
  std::optional<std::int64_t> since = {};   // only calls whose id is greater
  std::optional<std::int64_t> before = {};  // only calls whose id is smaller
  // Stops after the call whose request and reply take the calls read past
  // this many bytes.
  std::optional<std::size_t> max_bytes = {};
};

// Why the store cannot keep what it is given: a short code ("disk_full",
// "data_file_unwritable") and a Portuguese message.
struct StoreTrouble {
  std::string code;
  std::string message;
};

// A kept authorisation: its number, its pharmacy and its state as a document.
struct StoredAuthorization {
  std::string number;
  std::string cnpj;
  std::string document;
};

// One page of a pharmacy's kept authorisations, oldest first, and how many it
// has in all.
struct AuthorizationPage {
  std::vector<StoredAuthorization> items;
  std::size_t total = 0;
};

class KitStore {
 public:
  // Opens or creates the data file, holding it for this process alone until
  // destroyed. Raises StoreError, naming the file, when it is damaged, belongs
  // to something else, cannot be written or is held by another running kit;
  // such a file is left as it was.
  explicit KitStore(StoreOptions options);
  ~KitStore();
  KitStore(const KitStore&) = delete;
  KitStore& operator=(const KitStore&) = delete;

  std::optional<StoredAuthorization> authorization(const std::string& number);
  // Adds or replaces an authorisation (by its number).
  void save_authorization(const StoredAuthorization& authorization);
  // The kept authorisations of a pharmacy, oldest first: at most limit of
  // them, after the first skip.
  AuthorizationPage authorizations_of(const std::string& cnpj, std::uint64_t skip,
                                      std::size_t limit);
  std::size_t authorization_count();

  // The last authorisation or reversal number given, kept across restarts.
  std::int64_t last_number();
  void set_last_number(std::int64_t number);

  // Appends a call, dropping the oldest beyond the journal's bound. The call
  // is queued for the store's own writer, which writes what has come in
  // batches, so that an answer never waits for the data file nor for a
  // reader of the journal. Every read of the journal sees every call
  // appended before it.
  void append_call(CallRecord call);
  // The calls that pass the filter, newest first. They are read a few at a
  // time, so that the store is not held for the whole of a long read.
  std::vector<CallRecord> calls(const CallFilter& filter);
  std::size_t call_count();
  // Clears the journal, and gives the space it took in the data file back.
  void clear_calls();
  // Clears the authorisations and the journal, as clear_calls.
  void clear_all();

  // What keeps the store from writing: its last write's failure (none once a
  // write succeeds again), or a data file's disk with less than
  // kMinFreeBytes free.
  std::optional<StoreTrouble> trouble();
  // The failure of a journal write since the last time it was asked, if any.
  std::string take_journal_failure();
  static constexpr std::uintmax_t kMinFreeBytes = 1 << 20;

  const StoreOptions& options() const { return options_; }

 private:
  void execute(const char* sql);
  // The statement of a text, prepared the first time it is asked for and kept
  // until the store closes.
  sqlite3_stmt* prepared(const std::string& sql);
  // Runs a kept statement that reads nothing.
  void run(const std::string& sql);
  std::size_t count_rows(const char* table);
  void save_authorization_locked(const StoredAuthorization& authorization);
  // Runs a write, noting its failure for trouble() (and its success, which clears it).
  template <class Write>
  void write(Write&& what);
  // Shrinks the data file to what it holds.
  void compact();
  // Writes the queued calls in one transaction; mutex_ held.
  void write_queued_calls();
  // Writes the queued calls, if any, as a write that trouble() tells of;
  // mutex_ held. A failure is kept for take_journal_failure().
  void flush_queued_calls();
  void write_calls_until_stopped();

  StoreOptions options_;
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
  std::size_t calls_ = 0;
  std::size_t authorizations_ = 0;
  std::optional<StoreTrouble> write_trouble_;
  std::int64_t last_seq_ = 0;  // of the newest authorisation
  // The calls appended and not yet written, and the writer that writes them.
  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::vector<CallRecord> queue_;
  bool stopping_ = false;
  std::thread writer_;
  std::string journal_failure_;  // the writer's last failure, not yet told
};

// Masks passwords and bounds a document before the journal keeps it.
std::string journal_document(std::string_view document);
// Bounds a document that holds no password (a reply of the kit's own) before
// the journal keeps it.
std::string journal_bounded(std::string document);

}  // namespace quenlar::sim
