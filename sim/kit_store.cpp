#include "sim/kit_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <utility>
#include <nlohmann/json.hpp>

#include "common/secret_mask.h"

namespace quenlar::sim {

namespace {

// "QKIT": marks a data file as this kit's.
constexpr int kApplicationId = 0x514B4954;
constexpr int kSchemaVersion = 1;
// A document longer than this is kept cut, with a comment saying how much was left out.
constexpr std::size_t kMaxJournalDocument = 32 * 1024;
// The writer waits this long for more calls to write together, when fewer
// than kBatch have come; a reader never waits for it.
constexpr auto kBatchTime = std::chrono::milliseconds(2);
constexpr std::size_t kBatch = 64;
// Calls read from the journal at a time, the store held for each part only.
constexpr std::int64_t kReadPart = 256;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS authorizations(
  number TEXT PRIMARY KEY, cnpj TEXT NOT NULL, seq INTEGER NOT NULL, document TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS authorizations_seq ON authorizations(seq);
CREATE INDEX IF NOT EXISTS authorizations_cnpj ON authorizations(cnpj, seq);
CREATE TABLE IF NOT EXISTS calls(
  id INTEGER PRIMARY KEY AUTOINCREMENT, time TEXT NOT NULL, client TEXT NOT NULL,
  operation TEXT NOT NULL, cnpj TEXT NOT NULL, autorizacao TEXT NOT NULL, code TEXT,
  http_status INTEGER, duration_ms INTEGER NOT NULL, scenario INTEGER, notes TEXT NOT NULL,
  request TEXT NOT NULL, reply TEXT NOT NULL);
)sql";

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Bound values are never spliced into the text of a statement.
class Query {
 public:
  // A statement of this query's own.
  Query(sqlite3* db, const char* sql) : db_(db) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) fail();
    owned_.reset(raw);
    statement_ = raw;
  }
  // A kept statement, reset and unbound when the query ends.
  Query(sqlite3* db, sqlite3_stmt* kept) : db_(db), statement_(kept) {}
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  ~Query() {
    if (owned_) return;
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  Query& bind(int index, const std::string& text) {
    check(sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  Query& bind(int index, std::int64_t value) {
    check(sqlite3_bind_int64(statement_, index, value));
    return *this;
  }
  template <class T>
  Query& bind(int index, const std::optional<T>& value) {
    if (value) return bind(index, *value);
    check(sqlite3_bind_null(statement_, index));
    return *this;
  }
  Query& bind(int index, const std::optional<int>& value) {
    return bind(index, value ? std::optional<std::int64_t>(*value) : std::nullopt);
  }
  // True while there is a row to read.
  bool step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) fail();
    return false;
  }
  std::string text(int column) const {
    const auto* data = sqlite3_column_text(statement_, column);
    return data ? std::string(reinterpret_cast<const char*>(data),
                              static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                : std::string();
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
  bool is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

 private:
  void check(int rc) const {
    if (rc != SQLITE_OK) fail();
  }
  [[noreturn]] void fail() const { throw StoreError(std::string("data: ") + sqlite3_errmsg(db_)); }

  sqlite3* db_;
  Statement owned_;
  sqlite3_stmt* statement_;
};

// Whether the file's first bytes are an SQLite database's; a missing or empty
// file counts as new.
enum class FileKind { New, Database, Other };

// The path named by UTF-8 text, on every platform.
std::filesystem::path file_path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

FileKind file_kind(const std::string& path) {
  std::ifstream in(file_path(path), std::ios::binary);
  if (!in) return FileKind::New;
  char header[16] = {};
  in.read(header, sizeof header);
  if (in.gcount() == 0) return FileKind::New;
  return in.gcount() == sizeof header && std::memcmp(header, "SQLite format 3", 16) == 0
             ? FileKind::Database
             : FileKind::Other;
}

CallRecord read_call(const Query& q) {
  CallRecord call;
  call.id = q.integer(0);
  call.time = q.text(1);
  call.client = q.text(2);
  call.operation = q.text(3);
  call.cnpj = q.text(4);
  call.autorizacao = q.text(5);
  if (!q.is_null(6)) call.code = q.text(6);
  if (!q.is_null(7)) call.http_status = static_cast<int>(q.integer(7));
  call.duration_ms = q.integer(8);
  if (!q.is_null(9)) call.scenario = static_cast<int>(q.integer(9));
  const auto notes = nlohmann::json::parse(q.text(10), nullptr, false);
  if (notes.is_array()) {
    for (const auto& note : notes) {
      if (note.is_string()) call.notes.push_back(note.get<std::string>());
    }
  }
  call.request = q.text(11);
  call.reply = q.text(12);
  return call;
}

}  // namespace

std::string journal_document(std::string_view document) {
  return journal_bounded(mask_password_elements(document));
}

std::string journal_bounded(std::string masked) {
  if (masked.size() <= kMaxJournalDocument) return masked;
  const std::size_t left_out = masked.size() - kMaxJournalDocument;
  masked.resize(kMaxJournalDocument);
  // Never end inside a UTF-8 sequence.
  while (!masked.empty() && (static_cast<unsigned char>(masked.back()) & 0xC0) == 0x80) {
    masked.pop_back();
  }
  if (!masked.empty() && (static_cast<unsigned char>(masked.back()) & 0x80) != 0) masked.pop_back();
  return masked + "<!-- " + std::to_string(left_out) + " more bytes not kept -->";
}

KitStore::KitStore(StoreOptions options) : options_(std::move(options)) {
  const bool in_memory = options_.path.empty();
  const std::string name = in_memory ? std::string("memory") : options_.path;
  const auto refuse = [&name](const std::string& why) -> StoreError {
    return StoreError("data file " + name + ": " + why);
  };
  // SQLite's failures that mean the folder or the file cannot be written.
  const auto unwritable = [](int code) {
    code &= 0xFF;
    return code == SQLITE_READONLY || code == SQLITE_CANTOPEN || code == SQLITE_PERM;
  };
  const std::string read_only =
      "cannot be written: its folder or the file is read-only for "
      "this user";
  bool existed = false;
  if (!in_memory) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(file_path(options_.path), error);
    if (!error && fs::exists(status)) {
      if (!fs::is_regular_file(status)) throw refuse("is not a regular file");
      // The owner's write bit off (on Windows, the read-only attribute) means
      // "keep as is", even for the superuser.
      if ((status.permissions() & fs::perms::owner_write) == fs::perms::none) {
        throw refuse("is read-only");
      }
    }
    switch (file_kind(options_.path)) {
      case FileKind::Other:
        throw refuse("is not a data file of quenlar-homolog (not an SQLite database)");
      case FileKind::Database:
        existed = true;
        break;
      case FileKind::New:
        break;
    }
  }
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                    (in_memory ? SQLITE_OPEN_MEMORY : 0);
  if (sqlite3_open_v2(in_memory ? ":memory:" : options_.path.c_str(), &db_, flags, nullptr) !=
      SQLITE_OK) {
    const std::string why = db_ ? sqlite3_errmsg(db_) : "cannot be opened";
    const int code = db_ ? sqlite3_errcode(db_) : SQLITE_CANTOPEN;
    sqlite3_close(db_);
    db_ = nullptr;
    if (unwritable(code)) throw refuse(read_only);
    throw refuse("cannot be opened: " + why);
  }
  try {
    if (sqlite3_db_readonly(db_, "main") == 1) throw refuse("is read-only");
    sqlite3_busy_timeout(db_, 0);
    // Held for this process alone until it ends, so a second kit cannot share it.
    execute("PRAGMA locking_mode=EXCLUSIVE");
    const int rc = sqlite3_exec(db_, "BEGIN EXCLUSIVE; COMMIT;", nullptr, nullptr, nullptr);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw refuse("is in use by another running quenlar-homolog");
    }
    if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) throw refuse("is damaged");
    if (unwritable(rc)) throw refuse(read_only);
    if (rc != SQLITE_OK) throw refuse(sqlite3_errmsg(db_));
    if (existed) {
      Query id(db_, "PRAGMA application_id");
      id.step();
      const auto application = id.integer(0);
      Query objects(db_, "SELECT count(*) FROM sqlite_schema");
      objects.step();
      if (application != kApplicationId && objects.integer(0) != 0) {
        throw refuse("belongs to another program, not to quenlar-homolog");
      }
      Query check(db_, "PRAGMA quick_check");
      if (!check.step() || check.text(0) != "ok") throw refuse("is damaged");
      Query version(db_, "PRAGMA user_version");
      version.step();
      if (application == kApplicationId && version.integer(0) > kSchemaVersion) {
        throw refuse("was written by a newer quenlar-homolog");
      }
    }
    if (!in_memory) {
      execute("PRAGMA journal_mode=WAL");
      execute("PRAGMA synchronous=NORMAL");
    }
    execute("BEGIN");
    execute(kSchema);
    execute(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
    execute(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
    execute("COMMIT");
    calls_ = count_rows("calls");
    authorizations_ = count_rows("authorizations");
    Query seq(db_, "SELECT coalesce(max(seq), 0) FROM authorizations");
    if (seq.step()) last_seq_ = seq.integer(0);
  } catch (const StoreError& e) {
    const int code = sqlite3_errcode(db_);
    sqlite3_close(db_);
    db_ = nullptr;
    if (std::string_view(e.what()).starts_with("data file ")) throw;
    if (unwritable(code)) throw refuse(read_only);
    // An unexpected SQLite failure while checking an existing file.
    throw refuse(existed ? "is damaged (" + std::string(e.what()) + ")" : e.what());
  }
  writer_ = std::thread([this] { write_calls_until_stopped(); });
}

KitStore::~KitStore() {
  {
    const std::lock_guard lock(queue_mutex_);
    stopping_ = true;
  }
  queue_changed_.notify_one();
  writer_.join();
  {
    const std::lock_guard lock(mutex_);
    try {
      write_queued_calls();
    } catch (const StoreError&) {
      // Nothing more can be kept.
    }
  }
  for (const auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  sqlite3_close(db_);
}

void KitStore::execute(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    throw StoreError("data: " + message);
  }
}

sqlite3_stmt* KitStore::prepared(const std::string& sql) {
  auto& statement = statements_[sql];
  if (!statement &&
      sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()) + 1,
                         SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
    statements_.erase(sql);
    throw StoreError(std::string("data: ") + sqlite3_errmsg(db_));
  }
  return statement;
}

void KitStore::run(const std::string& sql) {
  Query q(db_, prepared(sql));
  q.step();
}

std::optional<StoredAuthorization> KitStore::authorization(const std::string& number) {
  std::lock_guard lock(mutex_);
  Query q(db_, prepared("SELECT number, cnpj, document FROM authorizations WHERE number = ?1"));
  q.bind(1, number);
  if (!q.step()) return std::nullopt;
  return StoredAuthorization{q.text(0), q.text(1), q.text(2)};
}

template <class Write>
void KitStore::write(Write&& what) {
  try {
    what();
    write_trouble_.reset();
  } catch (const StoreError&) {
    const int code = sqlite3_errcode(db_);
    if (code == SQLITE_FULL) {
      write_trouble_ = StoreTrouble{"disk_full",
                                    "O disco do arquivo de dados está cheio: as "
                                    "chamadas não são guardadas"};
    } else {
      write_trouble_ = StoreTrouble{
          "data_file_unwritable",
          std::string("O arquivo de dados não pode ser gravado (") + sqlite3_errmsg(db_) + ")"};
    }
    throw;
  }
}

void KitStore::save_authorization(const StoredAuthorization& authorization) {
  std::lock_guard lock(mutex_);
  write([&] { save_authorization_locked(authorization); });
}

void KitStore::save_authorization_locked(const StoredAuthorization& authorization) {
  // One statement whether the authorisation is new or known; a new one takes
  // the next seq, a known one keeps its own.
  const std::int64_t next = last_seq_ + 1;
  std::int64_t seq = 0;
  {
    Query upsert(db_, prepared("INSERT INTO authorizations(number, cnpj, seq, document) "
                               "VALUES (?1, ?2, ?4, ?3) ON CONFLICT(number) DO UPDATE "
                               "SET cnpj = excluded.cnpj, document = excluded.document "
                               "RETURNING seq"));
    upsert.bind(1, authorization.number)
        .bind(2, authorization.cnpj)
        .bind(3, authorization.document)
        .bind(4, next);
    if (upsert.step()) seq = upsert.integer(0);
    while (upsert.step()) {
    }
  }
  if (seq != next) return;
  last_seq_ = next;
  if (++authorizations_ > options_.authorization_limit) {
    try {
      run("DELETE FROM authorizations WHERE seq = (SELECT min(seq) FROM authorizations)");
      --authorizations_;
    } catch (...) {
      authorizations_ = count_rows("authorizations");
      throw;
    }
  }
}

AuthorizationPage KitStore::authorizations_of(const std::string& cnpj, std::uint64_t skip,
                                              std::size_t limit) {
  std::lock_guard lock(mutex_);
  AuthorizationPage page;
  Query count(db_, prepared("SELECT count(*) FROM authorizations WHERE cnpj = ?1"));
  count.bind(1, cnpj);
  if (count.step()) page.total = static_cast<std::size_t>(count.integer(0));
  if (skip >= page.total) return page;
  Query q(db_, prepared("SELECT number, cnpj, document FROM authorizations WHERE cnpj = ?1 "
                        "ORDER BY seq LIMIT ?2 OFFSET ?3"));
  q.bind(1, cnpj)
      .bind(2, static_cast<std::int64_t>(limit))
      .bind(3, static_cast<std::int64_t>(skip));
  while (q.step()) page.items.push_back({q.text(0), q.text(1), q.text(2)});
  return page;
}

std::size_t KitStore::authorization_count() {
  std::lock_guard lock(mutex_);
  return authorizations_;
}

std::size_t KitStore::count_rows(const char* table) {
  Query q(db_, (std::string("SELECT count(*) FROM ") + table).c_str());
  return q.step() ? static_cast<std::size_t>(q.integer(0)) : 0;
}

std::int64_t KitStore::last_number() {
  std::lock_guard lock(mutex_);
  Query q(db_, prepared("SELECT value FROM meta WHERE key = 'last_number'"));
  if (!q.step()) return 0;
  return std::stoll(q.text(0));
}

void KitStore::set_last_number(std::int64_t number) {
  std::lock_guard lock(mutex_);
  write([&] {
    Query q(db_, prepared("INSERT INTO meta(key, value) VALUES ('last_number', ?1) "
                          "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    q.bind(1, std::to_string(number));
    q.step();
  });
}

void KitStore::append_call(CallRecord call) {
  bool first = false;
  {
    const std::lock_guard lock(queue_mutex_);
    first = queue_.empty();
    queue_.push_back(std::move(call));
  }
  if (first) queue_changed_.notify_one();
}

void KitStore::write_calls_until_stopped() {
  std::unique_lock lock(queue_mutex_);
  while (true) {
    queue_changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    // A moment for more calls to come, so that they are written together.
    queue_changed_.wait_for(lock, kBatchTime,
                            [this] { return stopping_ || queue_.size() >= kBatch; });
    lock.unlock();
    {
      const std::lock_guard store(mutex_);
      flush_queued_calls();
    }
    lock.lock();
  }
}

void KitStore::flush_queued_calls() {
  {
    const std::lock_guard queue(queue_mutex_);
    if (queue_.empty()) return;
  }
  try {
    write([this] { write_queued_calls(); });
  } catch (const StoreError& e) {
    // The calls are lost to the journal; the answers were given, and health
    // names the trouble until a write succeeds again.
    const std::lock_guard queue(queue_mutex_);
    journal_failure_ = e.what();
  }
}

void KitStore::write_queued_calls() {
  std::vector<CallRecord> batch;
  {
    const std::lock_guard lock(queue_mutex_);
    batch.swap(queue_);
  }
  if (batch.empty()) return;
  run("BEGIN");
  try {
    for (const CallRecord& call : batch) {
      Query insert(
          db_,
          prepared(
              "INSERT INTO calls(time, client, operation, cnpj, autorizacao, code, http_status, "
              "duration_ms, scenario, notes, request, reply) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"));
      insert.bind(1, call.time)
          .bind(2, call.client)
          .bind(3, call.operation)
          .bind(4, call.cnpj)
          .bind(5, call.autorizacao)
          .bind(6, call.code)
          .bind(7, call.http_status)
          .bind(8, call.duration_ms)
          .bind(9, call.scenario)
          .bind(10, call.notes.empty()
                        ? std::string("[]")
                        : nlohmann::json(call.notes)
                              .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
          .bind(11, call.request)
          .bind(12, call.reply);
      insert.step();
      ++calls_;
    }
    if (calls_ > options_.journal_limit) {
      Query trim(db_, prepared("DELETE FROM calls WHERE id IN "
                               "(SELECT id FROM calls ORDER BY id LIMIT ?1)"));
      trim.bind(1, static_cast<std::int64_t>(calls_ - options_.journal_limit));
      trim.step();
      calls_ = options_.journal_limit;
    }
    run("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    calls_ = count_rows("calls");
    throw;
  }
}

std::vector<CallRecord> KitStore::calls(const CallFilter& filter) {
  std::vector<CallRecord> out;
  const std::int64_t wanted = filter.limit ? static_cast<std::int64_t>(*filter.limit)
                                           : std::numeric_limits<std::int64_t>::max();
  // Part by part, newest first, each part below the ids read before: answers
  // go on being given, and journaled, between the parts.
  std::optional<std::int64_t> below = filter.before;
  std::size_t bytes = 0;
  while (static_cast<std::int64_t>(out.size()) < wanted) {
    const std::int64_t part = std::min(kReadPart, wanted - static_cast<std::int64_t>(out.size()));
    const std::lock_guard lock(mutex_);
    flush_queued_calls();
    Query q(db_,
            prepared("SELECT id, time, client, operation, cnpj, autorizacao, code, http_status, "
                     "duration_ms, scenario, notes, request, reply FROM calls "
                     "WHERE (?1 IS NULL OR cnpj = ?1) AND (?2 IS NULL OR operation = ?2) "
                     "AND (?3 IS NULL OR autorizacao = ?3) AND (?5 IS NULL OR id > ?5) "
                     "AND (?6 IS NULL OR id < ?6) ORDER BY id DESC LIMIT ?4"));
    q.bind(1, filter.cnpj)
        .bind(2, filter.operation)
        .bind(3, filter.autorizacao)
        .bind(4, part)
        .bind(5, filter.since)
        .bind(6, below);
    std::int64_t read = 0;
    bool full = false;
    while (!full && q.step()) {
      out.push_back(read_call(q));
      ++read;
      bytes += out.back().request.size() + out.back().reply.size();
      full = filter.max_bytes && bytes > *filter.max_bytes;
    }
    if (full || read < part) break;
    below = out.back().id;
  }
  return out;
}

std::size_t KitStore::call_count() {
  std::lock_guard lock(mutex_);
  flush_queued_calls();
  return calls_;
}

void KitStore::clear_calls() {
  std::lock_guard lock(mutex_);
  {
    const std::lock_guard queue(queue_mutex_);
    queue_.clear();
  }
  write([&] {
    execute("DELETE FROM calls");
    calls_ = 0;
    compact();
  });
}

void KitStore::clear_all() {
  std::lock_guard lock(mutex_);
  {
    const std::lock_guard queue(queue_mutex_);
    queue_.clear();
  }
  write([&] {
    execute("BEGIN; DELETE FROM calls; DELETE FROM authorizations; COMMIT;");
    calls_ = 0;
    authorizations_ = 0;
    compact();
  });
}

void KitStore::compact() {
  if (options_.path.empty()) return;
  // The write-ahead log folded into the file and emptied, then the file rewritten.
  execute("PRAGMA wal_checkpoint(TRUNCATE)");
  execute("VACUUM");
  execute("PRAGMA wal_checkpoint(TRUNCATE)");
}

std::string KitStore::take_journal_failure() {
  const std::lock_guard queue(queue_mutex_);
  return std::exchange(journal_failure_, std::string());
}

std::optional<StoreTrouble> KitStore::trouble() {
  std::lock_guard lock(mutex_);
  // What is still queued is written first, so that a failing disk shows at once.
  flush_queued_calls();
  if (write_trouble_) return write_trouble_;
  if (options_.path.empty()) return std::nullopt;
  std::error_code error;
  const auto folder = std::filesystem::absolute(file_path(options_.path), error).parent_path();
  const auto space = std::filesystem::space(folder, error);
  if (!error && space.available < kMinFreeBytes) {
    return StoreTrouble{"disk_full", "O disco do arquivo de dados está quase cheio (" +
                                         std::to_string(space.available / 1024) + " KiB livres)"};
  }
  return std::nullopt;
}

}  // namespace quenlar::sim
