// The kit's kept state in SQLite: the authorisations it granted and the
// journal of the calls it answered, in a file (--data) or in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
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
  std::optional<std::int64_t> since = {};  // only calls whose id is greater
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

  // Appends a call, dropping the oldest beyond the journal's bound.
  void append_call(const CallRecord& call);
  // The calls that pass the filter, newest first.
  std::vector<CallRecord> calls(const CallFilter& filter);
  std::size_t call_count();
  void clear_calls();
  // Clears the authorisations and the journal.
  void clear_all();

  const StoreOptions& options() const { return options_; }

 private:
  void execute(const char* sql);
  // The statement of a text, prepared the first time it is asked for and kept
  // until the store closes.
  sqlite3_stmt* prepared(const std::string& sql);
  // Runs a kept statement that reads nothing.
  void run(const std::string& sql);
  std::size_t count_rows(const char* table);

  StoreOptions options_;
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
  std::size_t calls_ = 0;
  std::size_t authorizations_ = 0;
};

// Masks passwords and bounds a document before the journal keeps it: the
// password elements by name and, for a reply, the passwords its request
// carried wherever the reply echoes them, as outside text (SecretMask::document).
std::string journal_document(std::string_view document, std::string_view request = {});

}  // namespace quenlar::sim
