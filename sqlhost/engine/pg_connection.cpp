// SPDX-License-Identifier: Apache-2.0
// The PostgreSQL engine, through libpq.
#include <fmt/format.h>
#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/connections.h"
#include "engine/dialect.h"
#include "engine/statement_shape.h"
#include "host/sql_literal.h"

namespace sqlhost {

namespace {

struct Finish {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct Clear {
  void operator()(PGresult* result) const { PQclear(result); }
};
using ConnHandle = std::unique_ptr<PGconn, Finish>;
using Result = std::unique_ptr<PGresult, Clear>;

// Seconds a connection attempt may take, unless the URI says otherwise.
constexpr const char* kConnectTimeout = "10";
// How long a statement waits for another transaction's lock, unless the URI
// says otherwise: as long as SQLite's busy timeout.
constexpr const char* kLockTimeout = "10s";

// libpq's messages end with a newline; ours do not.
std::string message_of(const char* text) {
  std::string message{text == nullptr ? "" : text};
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message.empty() ? "unknown error" : message;
}

template <class Number>
Number parse_number(std::string_view text, std::string_view column) {
  Number value{};
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || ptr != end)
    throw DbError(fmt::format("column {}: {:?} is not a number", column, text));
  return value;
}

class PgRows final : public Rows {
 public:
  explicit PgRows(Result result) : result_{std::move(result)}, rows_{PQntuples(result_.get())} {}

  bool next() override { return ++row_ < rows_; }
  void rewind() override { row_ = -1; }
  int column_count() const override { return PQnfields(result_.get()); }
  std::string column_name(int column) const override { return PQfname(result_.get(), column); }
  bool is_null(int column) const override { return PQgetisnull(result_.get(), row_, column) != 0; }
  std::string_view text_view(int column) const override {
    return {PQgetvalue(result_.get(), row_, column),
            static_cast<std::size_t>(PQgetlength(result_.get(), row_, column))};
  }
  // The session sends doubles in their shortest exact form (extra_float_digits).
  double real(int column) const override {
    return parse_number<double>(text_view(column), PQfname(result_.get(), column));
  }
  std::int64_t integer(int column) const override {
    return parse_number<std::int64_t>(text_view(column), PQfname(result_.get(), column));
  }

 private:
  Result result_;
  int rows_;
  int row_ = -1;
};

class PgConnection;

// The rows of a cursor, fetched kBatch at a time; the cursor is closed with
// them, while the transaction that holds it lasts.
class PgCursorRows final : public Rows {
 public:
  static constexpr int kBatch = 4096;

  PgCursorRows(PgConnection& db, std::string cursor, Result first)
      : db_{db}, cursor_{std::move(cursor)}, batch_{std::move(first)} {}
  ~PgCursorRows() override;
  PgCursorRows(const PgCursorRows&) = delete;
  PgCursorRows& operator=(const PgCursorRows&) = delete;

  bool next() override;
  int column_count() const override { return PQnfields(batch_.get()); }
  std::string column_name(int column) const override { return PQfname(batch_.get(), column); }
  bool is_null(int column) const override { return PQgetisnull(batch_.get(), row_, column) != 0; }
  std::string_view text_view(int column) const override {
    return {PQgetvalue(batch_.get(), row_, column),
            static_cast<std::size_t>(PQgetlength(batch_.get(), row_, column))};
  }
  double real(int column) const override {
    return parse_number<double>(text_view(column), PQfname(batch_.get(), column));
  }
  std::int64_t integer(int column) const override {
    return parse_number<std::int64_t>(text_view(column), PQfname(batch_.get(), column));
  }

 private:
  PgConnection& db_;
  const std::string cursor_;
  Result batch_;
  int row_ = -1;
};

class PgConnection final : public Connection {
 public:
  PgConnection(ConnHandle conn, std::string uri, Statements statements)
      : conn_{std::move(conn)},
        uri_{std::move(uri)},
        capacity_{statements == Statements::kKeptPrepared ? kPreparedStatements : 0} {}

  // The session's settings, once connected.
  void configure() {
    // Dates as ISO texts, doubles in full, and quotes as the only escape in a
    // literal: the ledger statement's literals rely on that last one.
    for (const char* setting :
         {"SET datestyle = 'ISO'", "SET extra_float_digits = 3",
          "SET standard_conforming_strings = on", "SET client_encoding = 'UTF8'"})
      run(setting, {});
    auto rows = query(
        "SELECT current_setting('server_encoding'), current_setting('lock_timeout'), "
        "current_database()",
        {});
    rows->next();
    // The host's texts are UTF-8, and a column's capacity is counted in the
    // database's bytes: in another encoding a value that fits its column
    // would come over longer than its field, or not at all.
    if (const auto encoding = rows->text(0); encoding != "UTF8")
      throw DbError(fmt::format(
          "the database {} is in the {} encoding; a payroll database must be in UTF8 (CREATE "
          "DATABASE ... ENCODING 'UTF8' TEMPLATE template0)",
          rows->text(2), encoding));
    // A lock wait has a bound, as on SQLite, unless the URI sets one
    // (options=-c lock_timeout=...).
    lock_timeout_ = rows->text(1);
    if (lock_timeout_ == "0") {
      lock_timeout_ = kLockTimeout;
      run(fmt::format("SET lock_timeout = '{}'", kLockTimeout), {});
    }
  }

  Engine engine() const override { return Engine::kPostgres; }
  const Dialect& dialect() const override { return postgres_dialect(); }
  // A failed statement leaves the transaction able only to roll back.
  bool failure_spoils_transaction() const override { return true; }

  void execute(std::string_view sql, std::span<const Value> params) override { run(sql, params); }

  std::unique_ptr<Rows> query(std::string_view sql, std::span<const Value> params) override {
    return std::make_unique<PgRows>(run(sql, params));
  }

  // In pipeline mode: every statement sent, then one sync, then the
  // results read back in order. A failed statement aborts the ones after it
  // up to the sync, and the transaction is then as a failed statement
  // leaves it.
  bool sends_together() const override { return true; }
  Together query_together(std::span<const Request> statements) override {
    // Prepared first, one round trip each, the first time only: a pipeline
    // cannot wait for a statement to be named.
    std::vector<std::optional<std::string>> names;
    for (const auto& statement : statements)
      names.push_back(statement.params.empty() ? std::nullopt : prepared_name(statement.sql));
    if (PQenterPipelineMode(conn_.get()) != 1)
      throw DbError(message_of(PQerrorMessage(conn_.get())));
    bool sent = true;
    for (std::size_t i = 0; sent && i < statements.size(); ++i) {
      const Texts texts{statements[i].params};
      const auto count = static_cast<int>(texts.values.size());
      if (names[i]) {
        sent = PQsendQueryPrepared(conn_.get(), names[i]->c_str(), count, texts.values.data(),
                                   nullptr, nullptr, 0) == 1;
      } else {
        const std::string sql{statements[i].sql};
        sent = PQsendQueryParams(conn_.get(), sql.c_str(), count, nullptr, texts.values.data(),
                                 nullptr, nullptr, 0) == 1;
      }
    }
    if (!sent || PQpipelineSync(conn_.get()) != 1) {
      // Only a connection gone wrong refuses to send.
      const auto message = message_of(PQerrorMessage(conn_.get()));
      drain_pipeline();
      throw DbError(message);
    }
    Together together;
    for (std::size_t i = 0; i < statements.size(); ++i) {
      Result result{PQgetResult(conn_.get())};
      // Each statement's results end with a null one.
      while (PGresult* rest = PQgetResult(conn_.get())) PQclear(rest);
      if (!result) break;  // the connection was lost
      const auto status = PQresultStatus(result.get());
      if (status == PGRES_PIPELINE_ABORTED || together.failure) continue;
      try {
        together.rows.push_back(std::make_unique<PgRows>(checked(result.release())));
      } catch (const DbError& e) {
        together.failure = e;
      }
    }
    drain_pipeline();
    if (PQstatus(conn_.get()) == CONNECTION_BAD)
      throw DbError(message_of(PQerrorMessage(conn_.get())));
    return together;
  }

  // A cursor lives in a transaction; outside one the rows come whole.
  std::unique_ptr<Rows> scan(std::string_view sql, std::span<const Value> params) override {
    if (!in_transaction()) return query(sql, params);
    auto cursor = fmt::format("tavek_scan_{}", ++cursors_);
    send(fmt::format("DECLARE {} NO SCROLL CURSOR FOR {}", cursor, sql), params);
    auto first = fetch(cursor);
    return std::make_unique<PgCursorRows>(*this, std::move(cursor), std::move(first));
  }
  Result fetch(std::string_view cursor) {
    return send(fmt::format("FETCH {} FROM {}", PgCursorRows::kBatch, cursor), {});
  }
  void close_cursor(std::string_view cursor) noexcept {
    // A cursor of a transaction that has ended, or failed, is gone already.
    if (PQtransactionStatus(conn_.get()) != PQTRANS_INTRANS) return;
    try {
      send(fmt::format("CLOSE {}", cursor), {});
    } catch (...) {
    }
  }

  void copy_from(std::string_view copy, std::string_view data) override {
    const std::string statement{copy};
    Result started{PQexec(conn_.get(), statement.c_str())};
    if (!started || PQresultStatus(started.get()) != PGRES_COPY_IN) {
      checked(started.release());
      throw DbError("the server did not take the rows of a COPY");
    }
    // In pieces of at most kCopyPiece bytes, the size libpq takes at once.
    bool sent = true;
    for (auto rest = data; sent && !rest.empty();) {
      const auto piece = rest.substr(0, kCopyPiece);
      sent = PQputCopyData(conn_.get(), piece.data(), static_cast<int>(piece.size())) == 1;
      rest.remove_prefix(piece.size());
    }
    // A COPY cut short is refused by the server: nothing of it is written.
    const bool ended =
        PQputCopyEnd(conn_.get(), sent ? nullptr : "the rows were not all sent") == 1;
    // Every result of the statement is read, so that the connection is free
    // again; the first failure is the one reported.
    std::optional<DbError> failure;
    if (!sent || !ended) failure.emplace(message_of(PQerrorMessage(conn_.get())));
    while (PGresult* raw = PQgetResult(conn_.get())) {
      try {
        checked(raw);
      } catch (const DbError& e) {
        if (!failure) failure = e;
      }
      if (PQstatus(conn_.get()) == CONNECTION_BAD) break;
    }
    if (failure) throw *failure;
  }

  bool in_transaction() const override { return PQtransactionStatus(conn_.get()) != PQTRANS_IDLE; }
  void begin_write() override { run("BEGIN ISOLATION LEVEL REPEATABLE READ", {}); }
  std::string share_snapshot() override {
    auto rows = query("SELECT pg_export_snapshot()", {});
    rows->next();
    return rows->text(0);
  }
  void begin_snapshot(std::string_view snapshot) override {
    run("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", {});
    // The command takes no parameter; the id comes from the server, quoted.
    if (!snapshot.empty()) run("SET TRANSACTION SNAPSHOT " + host::sql_literal(snapshot), {});
  }
  void commit() override {
    // The transaction's id, should the answer to COMMIT be lost: a new
    // connection can then ask the server what became of it. A transaction
    // that wrote nothing has none, and has nothing to lose; nor has one
    // that failed, which COMMIT rolls back.
    std::string transaction;
    if (PQtransactionStatus(conn_.get()) == PQTRANS_INTRANS) {
      auto rows = query("SELECT txid_current_if_assigned()", {});
      if (rows->next() && !rows->is_null(0)) transaction = rows->text(0);
    }
    try {
      run("COMMIT", {});
    } catch (const DbError& e) {
      if (transaction.empty() || PQstatus(conn_.get()) != CONNECTION_BAD) throw;
      settle_lost_commit(transaction, e.what());
    }
  }

 private:
  // Asks the server, on a new connection, whether the transaction whose
  // COMMIT went out as the connection was lost was committed. A server that
  // has not yet noticed the loss holds the transaction open: its session is
  // ended, so that the transaction settles one way or the other.
  void settle_lost_commit(const std::string& transaction, std::string_view lost) {
    const auto what =
        fmt::format("the connection was lost as the transaction was committed ({})", lost);
    std::string outcome;
    try {
      const auto other = open_postgres(uri_, Statements::kPreparedEachTime);
      const std::array<Value, 1> id{transaction};
      const std::array<Value, 2> session{std::int64_t{PQbackendPID(conn_.get())}, transaction};
      for (int attempt = 0; attempt < kSettleAttempts; ++attempt) {
        auto rows = other->query("SELECT txid_status($1::bigint)", id);
        outcome = rows->next() && !rows->is_null(0) ? rows->text(0) : "not known to it";
        if (outcome != "in progress") break;
        other
            ->query(
                "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid = $1 "
                "AND backend_xid::text = ($2::bigint % 4294967296)::text",
                session)
            ->next();
        std::this_thread::sleep_for(std::chrono::milliseconds{100});
      }
    } catch (const DbError& e) {
      throw CommitOutcomeUnknown(
          fmt::format("{}, and a new connection could not ask the server what became of it: {}",
                      what, e.what()),
          transaction);
    }
    if (outcome == "committed") return;
    if (outcome == "aborted")
      throw DbError(fmt::format("{}; a new connection found it rolled back", what));
    throw CommitOutcomeUnknown(
        fmt::format("{}, and the server says its outcome is {}", what, outcome), transaction);
  }

  // Times a new connection asks about a lost commit, 100 ms apart.
  static constexpr int kSettleAttempts = 50;

  // Statements kept prepared on the server: the host's own, which take
  // parameters, by their text, and texts whose literals can be bound as
  // parameters, by their shape. Any other text is sent as it is.
  static constexpr std::size_t kPreparedStatements = 64;

  static constexpr std::size_t kCopyPiece = std::size_t{1} << 20;

  // Reads what is left of the pipeline up to its sync and leaves pipeline
  // mode.
  void drain_pipeline() {
    for (int nulls = 0; nulls < 2 && PQstatus(conn_.get()) != CONNECTION_BAD;) {
      const Result result{PQgetResult(conn_.get())};
      if (!result) {
        ++nulls;
        continue;
      }
      nulls = 0;
      if (PQresultStatus(result.get()) == PGRES_PIPELINE_SYNC) break;
    }
    PQexitPipelineMode(conn_.get());
  }

  // The name `sql`, a statement that takes parameters, is kept prepared
  // under, prepared now if there is room; nullopt when it is not, and its
  // text is sent each time.
  std::optional<std::string> prepared_name(std::string_view sql) {
    const std::string key{sql};
    auto found = prepared_.find(key);
    if (found == prepared_.end() && prepared_.size() < capacity_) {
      auto name = prepare(key);
      if (!name) return std::nullopt;
      found = prepared_.emplace(key, std::move(name)).first;
    }
    if (found == prepared_.end()) return std::nullopt;
    return found->second;
  }

  Result run(std::string_view sql, std::span<const Value> params) {
    std::optional<StatementShape> shape;
    std::vector<Value> literals;
    if (params.empty()) {
      shape = parametrise_literals(sql);
      if (shape) literals.assign(shape->values.begin(), shape->values.end());
    }
    if (!shape && params.empty()) return send(sql, params);
    if (!shape) {
      const auto name = prepared_name(sql);
      return name ? send_prepared(*name, params) : send(sql, params);
    }
    const std::string key{shape->sql};
    auto found = prepared_.find(key);
    if (found == prepared_.end() && prepared_.size() < capacity_) {
      auto name = prepare(key);
      if (!name) {
        // A literal that cannot be a parameter where it stands: the text runs
        // as it is, from now on too once it has run without an error.
        auto result = send(sql, {});
        prepared_.emplace(key, std::nullopt);
        return result;
      }
      found = prepared_.emplace(key, std::move(name)).first;
    }
    if (found == prepared_.end() || !found->second) return send(sql, {});
    return send_prepared(*found->second, literals);
  }

  // Prepares `sql` under a name of its own; nullopt when the server refuses
  // it. Inside a transaction the attempt runs under a savepoint, so that a
  // refusal does not take the transaction down with it.
  std::optional<std::string> prepare(const std::string& sql) {
    const auto status = PQtransactionStatus(conn_.get());
    if (status == PQTRANS_INERROR) return std::nullopt;
    const bool in_transaction = status != PQTRANS_IDLE;
    if (in_transaction) send("SAVEPOINT tavek_prepare", {});
    auto name = fmt::format("tavek_{}", prepared_.size() + 1);
    const Result result{PQprepare(conn_.get(), name.c_str(), sql.c_str(), 0, nullptr)};
    const bool ok = result && PQresultStatus(result.get()) == PGRES_COMMAND_OK;
    if (in_transaction)
      send(ok ? "RELEASE SAVEPOINT tavek_prepare" : "ROLLBACK TO SAVEPOINT tavek_prepare", {});
    if (!ok) return std::nullopt;
    return name;
  }

  // Text parameters of unknown type: the server types each by its use.
  struct Texts {
    std::vector<std::optional<std::string>> texts;
    std::vector<const char*> values;
    explicit Texts(std::span<const Value> params) {
      texts.reserve(params.size());
      for (const auto& value : params) texts.push_back(as_text(value));
      values.reserve(texts.size());
      for (const auto& text : texts) values.push_back(text ? text->c_str() : nullptr);
    }
  };

  Result send(std::string_view sql, std::span<const Value> params) {
    const Texts texts{params};
    const std::string statement{sql};
    return checked(PQexecParams(conn_.get(), statement.c_str(),
                                static_cast<int>(texts.values.size()), nullptr, texts.values.data(),
                                nullptr, nullptr, 0));
  }

  Result send_prepared(const std::string& name, std::span<const Value> params) {
    const Texts texts{params};
    return checked(PQexecPrepared(conn_.get(), name.c_str(), static_cast<int>(texts.values.size()),
                                  texts.values.data(), nullptr, nullptr, 0));
  }

  Result checked(PGresult* raw) {
    Result result{raw};
    const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
    const auto message =
        message_of(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(conn_.get()));
    const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
    const std::string_view sqlstate{state == nullptr ? "" : state};
    if (sqlstate == "55P03") throw DbError(lock_wait_message(lock_timeout_, message));
    if (sqlstate == "40001")
      throw DbError(fmt::format(
          "{}: another transaction changed the same rows at the same time; nothing of this one "
          "was kept, and it can be run again",
          message));
    throw DbError(message);
  }

  static std::optional<std::string> as_text(const Value& value) {
    return std::visit(
        [](const auto& v) -> std::optional<std::string> {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            return std::nullopt;
          } else if constexpr (std::is_same_v<T, std::string>) {
            if (v.find('\0') != std::string::npos)
              throw DbError("a text value cannot hold a NUL character");
            return v;
          } else {
            return fmt::format("{}", v);  // shortest form that reads back exactly
          }
        },
        value);
  }

  ConnHandle conn_;
  std::string uri_;           // to ask a new connection what became of a lost commit
  std::string lock_timeout_;  // as the server shows it
  std::size_t capacity_;
  std::uint64_t cursors_ = 0;  // cursors declared, for their names
  std::unordered_map<std::string, std::optional<std::string>> prepared_;
};

void ignore_notice(void*, const char*) {}

struct FreeOptions {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

// A URI part with its %XX escapes decoded, as libpq decodes keywords; a
// broken escape is kept as written.
std::string percent_decoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned value = 0;
    if (text[i] == '%' && i + 2 < text.size() &&
        std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr ==
            text.data() + i + 3) {
      decoded.push_back(static_cast<char>(value));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

// Where a URI's texts may hold a secret, and the secrets libpq reads from it.
struct Secrets {
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // [begin, end) of the URI
  std::vector<std::string> values;                         // as libpq took them
};

// The password-like settings of a URI, as libpq reads it (the keywords it
// marks as secret: password, sslpassword, ...); nullopt when libpq cannot
// read the URI at all.
std::optional<Secrets> find_secrets(const std::string& uri) {
  char* error = nullptr;
  const std::unique_ptr<PQconninfoOption, FreeOptions> options{
      PQconninfoParse(uri.c_str(), &error)};
  PQfreemem(error);
  if (!options) return std::nullopt;
  Secrets secrets;
  std::vector<std::string> keywords;
  for (const auto* o = options.get(); o->keyword != nullptr; ++o) {
    if (o->dispchar == nullptr || o->dispchar[0] != '*') continue;
    keywords.emplace_back(o->keyword);
    if (o->val != nullptr && *o->val != '\0') secrets.values.emplace_back(o->val);
  }
  // user:password@ as a reader takes it: up to the last '@' before the
  // parameters. libpq ends the authority at the first '/', so a password
  // holding an unescaped '/' or '@' is not what libpq calls a password.
  const auto authority = uri.find("://") + 3;
  const auto at = uri.rfind('@', uri.find('?', authority));
  if (at != std::string::npos && at >= authority) {
    const auto colon = uri.find(':', authority);
    if (colon < at) secrets.spans.emplace_back(colon + 1, at);
  }
  // keyword=value among the parameters, keyword escaped or not.
  for (auto query = uri.find('?', at == std::string::npos ? authority : at);
       query != std::string::npos;) {
    const auto key = query + 1;
    const auto next = uri.find('&', key);
    const auto end = next == std::string::npos ? uri.size() : next;
    const auto equals = uri.find('=', key);
    if (equals < end && std::ranges::find(keywords, percent_decoded(std::string_view{uri}.substr(
                                                        key, equals - key))) != keywords.end())
      secrets.spans.emplace_back(equals + 1, end);
    query = next;
  }
  return secrets;
}

// Replaces every occurrence of `secret` in `text` by "***".
void mask_all(std::string& text, std::string_view secret) {
  if (secret.empty()) return;
  for (auto found = text.find(secret); found != std::string::npos;
       found = text.find(secret, found + 3))
    text.replace(found, secret.size(), "***");
}

// libpq's message about `uri`, with whatever of the URI's secrets it quotes
// masked: a password it misread as a host or a port comes back in quotes.
std::string masked_message(std::string message, const std::string& uri) {
  const auto secrets = find_secrets(uri);
  if (!secrets) return message;
  for (const auto& value : secrets->values) mask_all(message, value);
  for (const auto& [begin, end] : secrets->spans) {
    const std::string_view span = std::string_view{uri}.substr(begin, end - begin);
    mask_all(message, span);
    for (std::size_t piece = 0; piece < span.size();) {
      const auto stop = std::min(span.find_first_of("/?#@:", piece), span.size());
      if (stop > piece) mask_all(message, fmt::format("\"{}\"", span.substr(piece, stop - piece)));
      piece = stop + 1;
    }
  }
  return message;
}

PgCursorRows::~PgCursorRows() { db_.close_cursor(cursor_); }

bool PgCursorRows::next() {
  if (++row_ < PQntuples(batch_.get())) return true;
  // A short batch was the last.
  if (PQntuples(batch_.get()) < kBatch) return false;
  batch_ = db_.fetch(cursor_);
  row_ = 0;
  return row_ < PQntuples(batch_.get());
}

}  // namespace

std::string masked_postgres_uri(std::string_view uri) {
  const std::string text{uri};
  const auto secrets = find_secrets(text);
  // A text libpq cannot read may hold a password anywhere.
  if (!secrets) return "***";
  std::string shown = text;
  auto spans = secrets->spans;
  // From the end, so that the places before stay where they are.
  std::ranges::sort(spans, std::greater{});
  for (const auto& [begin, end] : spans) {
    if (end > begin) shown.replace(begin, end - begin, "***");
  }
  for (const auto& value : secrets->values) mask_all(shown, value);
  return shown;
}

std::unique_ptr<Connection> open_postgres(std::string_view uri, Statements statements) {
  const std::string dbname{uri};
  // Settings of the URI itself override these, as they come later.
  const char* keywords[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
  const char* values[] = {kConnectTimeout, "tavek", dbname.c_str(), nullptr};
  ConnHandle conn{PQconnectdbParams(keywords, values, 1)};
  if (conn == nullptr) throw DbError("cannot connect to the database: out of memory");
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    throw DbError(fmt::format("cannot connect to the database {}: {}", display_name(uri),
                              masked_message(message_of(PQerrorMessage(conn.get())), dbname)));
  }
  PQsetNoticeProcessor(conn.get(), ignore_notice, nullptr);
  auto connection = std::make_unique<PgConnection>(std::move(conn), dbname, statements);
  connection->configure();
  return connection;
}

}  // namespace sqlhost
