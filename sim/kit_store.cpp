/*
 * Keeps authorisations, the call journal and the last number given through one SQLite connection,
 * used under mutex_. The constructor checks the file, takes it for this process, then creates what
 * the schema lacks. Methods that read or write rows mostly take a cached statement from prepared()
 * and wrap it in a Query, which binds, steps and finally resets it. calls_ and authorizations_
 * mirror the row counts, so the bounds are checked without counting. The mutex is not recursive:
 * public methods that lock it must not call each other, and the private helpers leave locking to
 * their callers.
 */
#include "sim/kit_store.h"

#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/secret_mask.h"

namespace quenlar::sim {

namespace {

// "QKIT": marks a data file as this kit's.
constexpr int kApplicationId = 0x514B4954;
constexpr int kSchemaVersion = 1;
// A document longer than this is kept cut, with a comment saying how much was left out.
constexpr std::size_t kMaxJournalDocument = 32 * 1024;

// Each statement has IF NOT EXISTS, so running them at every start leaves existing tables alone.
// seq orders authorisations by their first save. AUTOINCREMENT keeps the ids of deleted calls from
// being given again, which the since filter of calls() relies on.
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
    // owned_ finalizes a statement of the query's own. A kept one goes back to the cache: the
    // reset ends a read left at a row, as in authorization(), which would otherwise stay open, and
    // the clearing keeps old values from the next use.
    if (owned_) return;
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  // SQLITE_TRANSIENT has SQLite copy the bytes at once, so a temporary such as
  // std::to_string(number) can be bound. An empty string binds as empty text and not as NULL,
  // which the NOT NULL columns need.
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
    // sqlite3_column_text comes first, so that sqlite3_column_bytes gives the length of the UTF-8
    // text. A NULL column reads as an empty string, hence is_null() where the two must be told
    // apart.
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
  // The 15 characters and the terminating zero make up the 16 bytes that open an SQLite file. A
  // file of 1 to 15 bytes is therefore Other, not New.
  return in.gcount() == sizeof header && std::memcmp(header, "SQLite format 3", 16) == 0
             ? FileKind::Database
             : FileKind::Other;
}

// The numbers are places in the SELECT list of calls(), so the two have to change together.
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

std::string journal_document(std::string_view document, std::string_view request) {
  // Masking precedes the cut, so that a password is still whole when it is looked for.
  std::string masked = SecretMask(password_element_values(request)).document(document);
  if (masked.size() <= kMaxJournalDocument) return masked;
  const std::size_t left_out = masked.size() - kMaxJournalDocument;
  masked.resize(kMaxJournalDocument);
  // Never end inside a UTF-8 sequence.
  while (!masked.empty() && (static_cast<unsigned char>(masked.back()) & 0xC0) == 0x80) {
    masked.pop_back();
  }
  // The loop drops trailing continuation bytes and this line the lead byte before them, so a
  // complete character at the end goes too: a cut after the bytes C3 A9 removes both, one after an
  // ASCII byte removes nothing.
  if (!masked.empty() && (static_cast<unsigned char>(masked.back()) & 0x80) != 0) masked.pop_back();
  return masked + "<!-- " + std::to_string(left_out) + " more bytes not kept -->";
}

KitStore::KitStore(StoreOptions options) : options_(std::move(options)) {
  const bool in_memory = options_.path.empty();
  const std::string name = in_memory ? std::string("memory") : options_.path;
  const auto refuse = [&name](const std::string& why) -> StoreError {
    return StoreError("data file " + name + ": " + why);
  };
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
    sqlite3_close(db_);
    db_ = nullptr;
    throw refuse("cannot be opened: " + why);
  }
  try {
    // SQLite may open a file read-only without an error when the system denies writing, so this
    // has to be asked.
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
    if (rc != SQLITE_OK) throw refuse(sqlite3_errmsg(db_));
    if (existed) {
      Query id(db_, "PRAGMA application_id");
      id.step();
      const auto application = id.integer(0);
      Query objects(db_, "SELECT count(*) FROM sqlite_schema");
      objects.step();
      // An SQLite file without any objects is taken over whatever its id; one that has objects
      // needs the kit's id.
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
      // Comes after the checks, since switching to WAL changes the file. A database in memory
      // cannot use WAL.
      execute("PRAGMA journal_mode=WAL");
      execute("PRAGMA synchronous=NORMAL");
    }
    execute("BEGIN");
    execute(kSchema);
    // Both marks are set in the transaction that creates the tables, so they are committed
    // together or not at all.
    execute(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
    execute(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
    execute("COMMIT");
    calls_ = count_rows("calls");
    authorizations_ = count_rows("authorizations");
  } catch (const StoreError& e) {
    sqlite3_close(db_);
    db_ = nullptr;
    // Messages from refuse() begin with "data file " and are complete. Those from Query and
    // execute() begin with "data: " and are given the file's name here.
    if (std::string_view(e.what()).starts_with("data file ")) throw;
    // An unexpected SQLite failure while checking an existing file.
    throw refuse(existed ? "is damaged (" + std::string(e.what()) + ")" : e.what());
  }
}

KitStore::~KitStore() {
  // sqlite3_close refuses to close while statements are outstanding, so the cached ones go first.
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
  // A new text gets an empty entry here, which a failed prepare has to take out again. The whole
  // text is the key, so values belong in parameters; written into the text, each would add another
  // statement to the cache.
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

void KitStore::save_authorization(const StoredAuthorization& authorization) {
  std::lock_guard lock(mutex_);
  // The update goes first, so that a known number keeps its seq and with it its place in the
  // order. SQLite counts a matched row as changed even when its values stay the same, so 0 means
  // the number is new.
  Query update(db_,
               prepared("UPDATE authorizations SET cnpj = ?2, document = ?3 WHERE number = ?1"));
  update.bind(1, authorization.number).bind(2, authorization.cnpj).bind(3, authorization.document);
  update.step();
  if (sqlite3_changes(db_) > 0) return;
  run("BEGIN");
  try {
    Query insert(db_,
                 prepared("INSERT INTO authorizations(number, cnpj, seq, document) VALUES (?1, ?2, "
                          "(SELECT coalesce(max(seq), 0) + 1 FROM authorizations), ?3)"));
    insert.bind(1, authorization.number)
        .bind(2, authorization.cnpj)
        .bind(3, authorization.document);
    insert.step();
    // The new row has the highest seq plus one, and the lowest goes: with a limit of 3 and rows 4,
    // 5 and 6, the new one gets 7 and 4 is dropped.
    if (++authorizations_ > options_.authorization_limit) {
      run("DELETE FROM authorizations WHERE seq = (SELECT min(seq) FROM authorizations)");
      --authorizations_;
    }
    run("COMMIT");
  } catch (...) {
    // The result is ignored, so that the error already caught is the one to report. The counter
    // may have moved before the failure, so it is read from the table again.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    authorizations_ = count_rows("authorizations");
    throw;
  }
}

AuthorizationPage KitStore::authorizations_of(const std::string& cnpj, std::uint64_t skip,
                                              std::size_t limit) {
  std::lock_guard lock(mutex_);
  AuthorizationPage page;
  Query count(db_, prepared("SELECT count(*) FROM authorizations WHERE cnpj = ?1"));
  count.bind(1, cnpj);
  if (count.step()) page.total = static_cast<std::size_t>(count.integer(0));
  // Past the end, the total is still given, with no items. A skip below the total also fits the
  // signed OFFSET: with 5 rows, skip 4 and limit 3 give one item.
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
  Query q(db_, prepared("INSERT INTO meta(key, value) VALUES ('last_number', ?1) "
                        "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
  q.bind(1, std::to_string(number));
  q.step();
}

void KitStore::append_call(const CallRecord& call) {
  std::lock_guard lock(mutex_);
  run("BEGIN");
  try {
    Query insert(
        db_,
        prepared("INSERT INTO calls(time, client, operation, cnpj, autorizacao, code, http_status, "
                 "duration_ms, scenario, notes, request, reply) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"));
    // The notes go in as one JSON array. Bytes in them that are not UTF-8 are replaced, as dump()
    // would otherwise throw and the call would be lost.
    insert.bind(1, call.time)
        .bind(2, call.client)
        .bind(3, call.operation)
        .bind(4, call.cnpj)
        .bind(5, call.autorizacao)
        .bind(6, call.code)
        .bind(7, call.http_status)
        .bind(8, call.duration_ms)
        .bind(9, call.scenario)
        .bind(10, nlohmann::json(call.notes)
                      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        .bind(11, call.request)
        .bind(12, call.reply);
    insert.step();
    ++calls_;
    // A loop, because a file kept under a larger limit can be well over this one: 10,005 calls
    // opened with a limit of 10,000 become 10,006 here and lose 6.
    while (calls_ > options_.journal_limit) {
      run("DELETE FROM calls WHERE id = (SELECT min(id) FROM calls)");
      --calls_;
    }
    run("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    calls_ = count_rows("calls");
    throw;
  }
}

std::vector<CallRecord> KitStore::calls(const CallFilter& filter) {
  std::lock_guard lock(mutex_);
  Query q(
      db_,
      prepared(
          "SELECT id, time, client, operation, cnpj, autorizacao, code, http_status, duration_ms, "
          "scenario, notes, request, reply FROM calls "
          "WHERE (?1 IS NULL OR cnpj = ?1) AND (?2 IS NULL OR operation = ?2) "
          "AND (?3 IS NULL OR autorizacao = ?3) AND (?5 IS NULL OR id > ?5) "
          "ORDER BY id DESC LIMIT ?4"));
  q.bind(1, filter.cnpj)
      .bind(2, filter.operation)
      .bind(3, filter.autorizacao)
      .bind(5, filter.since);
  // SQLite takes a negative LIMIT as none. As the order is newest first, a limit leaves out the
  // oldest matches.
  q.bind(4, filter.limit ? static_cast<std::int64_t>(*filter.limit) : std::int64_t{-1});
  std::vector<CallRecord> out;
  while (q.step()) out.push_back(read_call(q));
  return out;
}

std::size_t KitStore::call_count() {
  std::lock_guard lock(mutex_);
  return calls_;
}

void KitStore::clear_calls() {
  std::lock_guard lock(mutex_);
  execute("DELETE FROM calls");
  calls_ = 0;
}

void KitStore::clear_all() {
  std::lock_guard lock(mutex_);
  // The meta table is left alone, so last_number() still gives the same number after a clear.
  execute("BEGIN; DELETE FROM calls; DELETE FROM authorizations; COMMIT;");
  calls_ = 0;
  authorizations_ = 0;
}

}  // namespace quenlar::sim
