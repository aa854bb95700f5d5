// The PostgreSQL engine, through libpq.
#include <fmt/format.h>
#include <libpq-fe.h>

#include <charconv>
#include <optional>
#include <unordered_map>
#include <vector>

#include "host/sql_literal.h"
#include "sqlhost/engines.h"
#include "sqlhost/statement_shape.h"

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

class PgConnection final : public Connection {
 public:
  PgConnection(ConnHandle conn, Statements statements)
      : conn_{std::move(conn)},
        capacity_{statements == Statements::kKeptPrepared ? kPreparedStatements : 0} {}

  Engine engine() const override { return Engine::kPostgres; }

  void execute(std::string_view sql, std::span<const Value> params) override { run(sql, params); }

  std::unique_ptr<Rows> query(std::string_view sql, std::span<const Value> params) override {
    return std::make_unique<PgRows>(run(sql, params));
  }

  bool in_transaction() const override { return PQtransactionStatus(conn_.get()) != PQTRANS_IDLE; }
  void begin_run() override { run("BEGIN ISOLATION LEVEL REPEATABLE READ", {}); }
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

 private:
  // Statements kept prepared on the server: the host's own, which take
  // parameters, by their text, and texts whose literals can be bound as
  // parameters, by their shape. Any other text is sent as it is.
  static constexpr std::size_t kPreparedStatements = 64;

  Result run(std::string_view sql, std::span<const Value> params) {
    std::optional<StatementShape> shape;
    std::vector<Value> literals;
    if (params.empty()) {
      shape = parametrise_literals(sql);
      if (shape) literals.assign(shape->values.begin(), shape->values.end());
    }
    if (!shape && params.empty()) return send(sql, params);
    const std::string key{shape ? std::string_view{shape->sql} : sql};
    auto found = prepared_.find(key);
    if (found == prepared_.end() && prepared_.size() < capacity_) {
      auto name = prepare(key);
      if (name || !shape) {
        if (name) found = prepared_.emplace(key, std::move(name)).first;
      } else {
        // A literal that cannot be a parameter where it stands: the text runs
        // as it is, from now on too once it has run without an error.
        auto result = send(sql, {});
        prepared_.emplace(key, std::nullopt);
        return result;
      }
    }
    if (found == prepared_.end() || !found->second)
      return send(sql, shape ? std::span<const Value>{} : params);
    return send_prepared(*found->second, shape ? std::span<const Value>{literals} : params);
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
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      throw DbError(
          message_of(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(conn_.get())));
    }
    return result;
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
  std::size_t capacity_;
  std::unordered_map<std::string, std::optional<std::string>> prepared_;
};

void ignore_notice(void*, const char*) {}

}  // namespace

std::unique_ptr<Connection> open_postgres(std::string_view uri, Statements statements) {
  const std::string dbname{uri};
  // Settings of the URI itself override these, as they come later.
  const char* keywords[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
  const char* values[] = {kConnectTimeout, "tavek", dbname.c_str(), nullptr};
  ConnHandle conn{PQconnectdbParams(keywords, values, 1)};
  if (conn == nullptr) throw DbError("cannot connect to the database: out of memory");
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    throw DbError(fmt::format("cannot connect to the database {}: {}", display_name(uri),
                              message_of(PQerrorMessage(conn.get()))));
  }
  PQsetNoticeProcessor(conn.get(), ignore_notice, nullptr);
  std::unique_ptr<Connection> connection =
      std::make_unique<PgConnection>(std::move(conn), statements);
  // Dates as ISO texts, doubles in full, and quotes as the only escape in a
  // literal: the ledger statement's literals rely on that last one.
  for (const char* setting :
       {"SET datestyle = 'ISO'", "SET extra_float_digits = 3",
        "SET standard_conforming_strings = on", "SET client_encoding = 'UTF8'"})
    connection->execute(setting);
  return connection;
}

}  // namespace sqlhost
