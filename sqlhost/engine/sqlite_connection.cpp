// SPDX-License-Identifier: Apache-2.0
// The SQLite engine, through its C API.
#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/connections.h"
#include "engine/dialect.h"
#include "engine/statement_shape.h"
#include "host/text.h"

namespace sqlhost {

namespace {

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct Finalize {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using DbHandle = std::unique_ptr<sqlite3, CloseDb>;
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// The connection's last failure. A lock that stayed taken for the whole
// busy timeout is told in the words PostgreSQL's lock timeout gets.
DbError failure(sqlite3* db) {
  const int code = sqlite3_extended_errcode(db);
  if (code == SQLITE_BUSY || code == SQLITE_BUSY_TIMEOUT)
    return DbError(
        lock_wait_message(fmt::format("{} s", kBusyTimeoutMs / 1000), sqlite3_errmsg(db)));
  return DbError(sqlite3_errmsg(db));
}

void configure_once() {
  // Before the library's first use: no memory statistics, whose global lock
  // every thread's allocations would otherwise share.
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}

// A prepared statement of the connection's cache, with whether a statement
// or a result is using it now.
struct Slot {
  Statement stmt;
  bool busy = false;
  bool numbered_in_order = false;  // parameter i is $i: bound by position
};

// A statement ready to step. One from the cache goes back to it, reset, when
// the lease ends; one prepared for a single use is finalized.
class Lease {
 public:
  Lease(std::shared_ptr<Slot> slot, bool cached) : slot_{std::move(slot)}, cached_{cached} {
    slot_->busy = true;
  }
  ~Lease() {
    if (!slot_) return;
    if (cached_) {
      sqlite3_reset(slot_->stmt.get());
      sqlite3_clear_bindings(slot_->stmt.get());
    }
    slot_->busy = false;
  }
  Lease(Lease&& other) noexcept = default;
  Lease& operator=(Lease&&) = delete;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  sqlite3_stmt* get() const { return slot_->stmt.get(); }

 private:
  std::shared_ptr<Slot> slot_;
  bool cached_;
};

class SqliteRows final : public Rows {
 public:
  SqliteRows(sqlite3* db, Lease stmt) : db_{db}, stmt_{std::move(stmt)} {}

  bool next() override {
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw failure(db_);
  }
  int column_count() const override { return sqlite3_column_count(stmt_.get()); }
  std::string column_name(int column) const override {
    return sqlite3_column_name(stmt_.get(), column);
  }
  bool is_null(int column) const override {
    return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL;
  }
  std::string_view text_view(int column) const override {
    const auto* text = sqlite3_column_text(stmt_.get(), column);
    if (text == nullptr) return {};
    return {reinterpret_cast<const char*>(text),
            static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column))};
  }
  // The stored double itself: its text form would keep only 15 digits.
  double real(int column) const override { return sqlite3_column_double(stmt_.get(), column); }
  std::int64_t integer(int column) const override {
    return sqlite3_column_int64(stmt_.get(), column);
  }

 private:
  sqlite3* db_;
  Lease stmt_;
};

class SqliteConnection final : public Connection {
 public:
  SqliteConnection(DbHandle db, Statements statements)
      : db_{std::move(db)},
        capacity_{statements == Statements::kKeptPrepared ? kCachedStatements : 0} {}
  ~SqliteConnection() override {
    cache_.clear();  // statements go before their database
  }
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  Engine engine() const override { return Engine::kSqlite; }
  const Dialect& dialect() const override { return sqlite_dialect(); }

  void execute(std::string_view sql, std::span<const Value> params) override {
    // The statement runs to its end here, while the caller's values live.
    const auto stmt = statement(sql, params, Texts::kLent);
    for (;;) {
      const int rc = sqlite3_step(stmt.get());
      if (rc == SQLITE_DONE) return;
      if (rc != SQLITE_ROW) throw failure(db_.get());
    }
  }

  std::unique_ptr<Rows> query(std::string_view sql, std::span<const Value> params) override {
    return std::make_unique<SqliteRows>(db_.get(), statement(sql, params, Texts::kCopied));
  }

  bool in_transaction() const override { return sqlite3_get_autocommit(db_.get()) == 0; }
  void begin_write() override {
    execute(fmt::format("PRAGMA cache_size = -{}", kRunCacheKiB), {});
    execute("BEGIN IMMEDIATE", {});
  }
  void begin_vouched_write() override {
    execute("PRAGMA foreign_keys = OFF", {});
    references_unchecked_ = true;
    begin_write();
  }
  void verify_references() override {
    auto rows = query("PRAGMA foreign_key_check", {});
    if (rows->next())
      throw DbError(fmt::format("a row of table {} names a row of table {} that does not exist",
                                rows->text(0), rows->text(2)));
  }
  void commit() override {
    execute("COMMIT", {});
    check_references_again();
  }
  void rollback() override {
    execute("ROLLBACK", {});
    check_references_again();
  }
  std::string share_snapshot() override { return {}; }
  void begin_snapshot(std::string_view) override {
    execute("BEGIN", {});
    // A deferred transaction takes its snapshot at its first read: read now.
    query("SELECT count(*) FROM sqlite_schema", {})->next();
  }

 private:
  // Statements kept prepared: the host's own, which take parameters, by their
  // text, and texts whose literals can be bound as parameters, by their shape.
  // A text that is not of a known shape is prepared as it is for each use.
  static constexpr std::size_t kCachedStatements = 64;

  // Outside a transaction, where the setting can change.
  void check_references_again() {
    if (!references_unchecked_) return;
    execute("PRAGMA foreign_keys = ON", {});
    references_unchecked_ = false;
  }

  // How a statement takes the texts it is given: lent for as long as the
  // statement runs (no copy), or copied for rows read after the call.
  enum class Texts { kLent, kCopied };

  Lease statement(std::string_view sql, std::span<const Value> params, Texts texts) {
    std::optional<StatementShape> shape;
    std::vector<Value> literals;
    if (params.empty()) {
      shape = parametrise_literals(sql);
      if (!shape) return single_use(sql, params, texts);
      literals.assign(shape->values.begin(), shape->values.end());
      params = literals;
      texts = Texts::kCopied;  // the literals go with this call
    }
    const std::string_view key = shape ? std::string_view{shape->sql} : sql;
    auto found = cache_.find(key);
    if (found == cache_.end()) {
      if (cache_.size() >= capacity_)
        return single_use(sql, shape ? std::span<const Value>{} : params, texts);
      std::shared_ptr<Slot> slot;
      try {
        slot = prepared_slot(key);
      } catch (const DbError&) {
        if (!shape) throw;
        // A literal that cannot be a parameter where it stands: the text runs
        // as it is, now and from now on. Should the text fail too, its own
        // error is the one to report, and nothing is remembered.
        auto lease = single_use(sql, {}, texts);
        cache_.emplace(std::string{key}, nullptr);
        return lease;
      }
      found = cache_.emplace(std::string{key}, std::move(slot)).first;
    }
    const auto& slot = found->second;
    if (slot == nullptr || slot->busy)
      return single_use(sql, shape ? std::span<const Value>{} : params, texts);
    Lease lease{slot, true};
    bind_all(*slot, params, texts);
    return lease;
  }

  Lease single_use(std::string_view sql, std::span<const Value> params, Texts texts) {
    auto slot = prepared_slot(sql);
    Lease lease{slot, false};
    bind_all(*slot, params, texts);
    return lease;
  }

  Statement prepare(std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, &tail) !=
        SQLITE_OK)
      throw failure(db_.get());
    Statement stmt{raw};
    if (stmt == nullptr) throw DbError("the statement is empty");
    const std::string_view rest{tail, static_cast<std::size_t>(sql.data() + sql.size() - tail)};
    if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos)
      throw DbError("only one statement can be run at a time");
    return stmt;
  }

  std::shared_ptr<Slot> prepared_slot(std::string_view sql) {
    auto slot = std::make_shared<Slot>(Slot{.stmt = prepare(sql)});
    // The host numbers its parameters $1, $2, ... in order of appearance,
    // which makes each one's index its number; looking names up costs time
    // in proportion to their count, so it is done once here.
    auto* stmt = slot->stmt.get();
    slot->numbered_in_order = true;
    for (int i = 1; i <= sqlite3_bind_parameter_count(stmt) && slot->numbered_in_order; ++i) {
      const char* name = sqlite3_bind_parameter_name(stmt, i);
      slot->numbered_in_order = name != nullptr && name == fmt::format("${}", i);
    }
    return slot;
  }

  // Every parameter is bound at every use, so a text lent to an earlier use
  // is never read again.
  void bind_all(const Slot& slot, std::span<const Value> params, Texts texts) {
    auto* stmt = slot.stmt.get();
    if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(params.size()))
      throw DbError(fmt::format("the statement takes {} parameters, {} given",
                                sqlite3_bind_parameter_count(stmt), params.size()));
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int index = slot.numbered_in_order
                            ? static_cast<int>(i + 1)
                            : sqlite3_bind_parameter_index(stmt, fmt::format("${}", i + 1).c_str());
      if (index == 0) throw DbError(fmt::format("the statement has no parameter ${}", i + 1));
      bind(stmt, index, params[i], texts);
    }
  }

  void bind(sqlite3_stmt* stmt, int index, const Value& value, Texts texts) {
    const int rc = std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            return sqlite3_bind_null(stmt, index);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return sqlite3_bind_int64(stmt, index, v);
          } else if constexpr (std::is_same_v<T, double>) {
            return sqlite3_bind_double(stmt, index, v);
          } else {
            return sqlite3_bind_text64(stmt, index, v.data(), v.size(),
                                       texts == Texts::kLent ? SQLITE_STATIC : SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
          }
        },
        value);
    if (rc != SQLITE_OK) throw DbError(sqlite3_errmsg(db_.get()));
  }

  // Transparent lookup by the text itself.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };

  DbHandle db_;
  std::size_t capacity_;
  bool references_unchecked_ = false;  // in a vouched run
  std::unordered_map<std::string, std::shared_ptr<Slot>, TextHash, std::equal_to<>> cache_;
};

// A payroll holds personal data: a new database file is readable by its
// owner alone, whatever the umask (its log and index files take the same
// mode). An existing file keeps its mode.
void create_private(const std::string& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  // Any failure (the file exists, the directory does not) is SQLite's to report.
}

}  // namespace

namespace {

// Puts the database in write-ahead-log mode and answers the mode it is in.
// A file not yet in that mode (a new, empty one; one restored from a copy
// in another mode) is rewritten by the change, and two connections making
// it at once each hold the read lock the other must wait out: SQLite
// answers one of them "busy" at once instead of waiting. The statement
// holds nothing once it fails, so it is tried again, up to the busy timeout.
std::string enter_write_ahead_log(sqlite3* db) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds{kBusyTimeoutMs};
  for (;;) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode = WAL", -1, &raw, nullptr) != SQLITE_OK)
      throw failure(db);
    const Statement stmt{raw};
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) {
      const auto* mode = sqlite3_column_text(stmt.get(), 0);
      return mode ? reinterpret_cast<const char*>(mode) : "";
    }
    if (rc != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) throw failure(db);
    std::this_thread::sleep_for(std::chrono::milliseconds{5});
  }
}

// Opens `name` with `flags`; a database in memory when `in_memory`, with no
// log to share.
std::unique_ptr<Connection> connect(const std::string& name, int flags, bool in_memory,
                                    Statements statements) {
  configure_once();
  // One connection per thread, never shared at once: no per-connection mutex.
  flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (in_memory) flags |= SQLITE_OPEN_MEMORY;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  DbHandle db{raw};
  if (rc != SQLITE_OK) {
    throw DbError(fmt::format("cannot open the database {}: {}", name,
                              db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc)));
  }
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  std::unique_ptr<Connection> connection =
      std::make_unique<SqliteConnection>(std::move(db), statements);
  try {
    // The first read tells a database from any other file.
    connection->query("SELECT count(*) FROM sqlite_schema")->next();
    connection->execute("PRAGMA foreign_keys = ON");
    if (in_memory) return connection;
    // Readers go on beside a run only in write-ahead-log mode, and a file
    // system that cannot share the log's index would leave the old mode.
    const auto taken = enter_write_ahead_log(raw);
    if (!host::equal_ignoring_ascii_case(taken, "wal"))
      throw DbError(
          fmt::format("the journal mode stays {:?}; a run needs write-ahead logging (wal)", taken));
  } catch (const DbError& e) {
    throw DbError(fmt::format("cannot open the database {}: {}", name, e.what()));
  }
  return connection;
}

}  // namespace

std::unique_ptr<Connection> open_sqlite(std::string_view path, OpenMode mode,
                                        Statements statements) {
  const std::string file{path};
  // A payroll lives in a file that every run locks. SQLite would take these
  // names for a database in memory, which keeps nothing, or for a URI whose
  // parameters may turn the file's locks off.
  if (file == ":memory:" ||
      (file.size() >= 5 && host::equal_ignoring_ascii_case(file.substr(0, 5), "file:")))
    throw DbError(fmt::format(
        "cannot open the database {}: --db takes the path of an SQLite file, not a memory "
        "database or a URI",
        file));
  int flags = 0;
  if (mode == OpenMode::kCreate) {
    flags |= SQLITE_OPEN_CREATE;
    create_private(file);
  }
  return connect(file, flags, false, statements);
}

std::unique_ptr<Connection> open_memory_database() {
  return connect(":memory:", SQLITE_OPEN_CREATE, true, Statements::kKeptPrepared);
}

}  // namespace sqlhost
