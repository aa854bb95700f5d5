// SPDX-License-Identifier: Apache-2.0
#include "engine/dialect.h"

#include <fmt/format.h>

namespace sqlhost {
namespace {

// One column's definition. The checks keep in the database what the host's
// records can hold: SQLite stores any value in any column, so there the
// checks also pin the storage class, and dates are ISO texts of real days.
std::string column_definition(const Column& c, bool sqlite, bool checked) {
  const auto n = c.name;
  std::string type, checks;
  std::string_view fallback;
  switch (c.kind) {
    case Kind::kText:
      type = fmt::format("VARCHAR({}){}", c.chars, sqlite ? "" : " COLLATE \"C\"");
      checks = sqlite ? fmt::format("typeof({0}) = 'text' AND length(CAST({0} AS BLOB)) <= {1}", n,
                                    c.chars)
                      : fmt::format("octet_length({}) <= {}", n, c.chars);
      if (c.presence == Presence::kRequired) checks += fmt::format(" AND {} <> ''", n);
      fallback = "''";
      break;
    case Kind::kInteger:
      type = "INTEGER";
      if (sqlite)
        checks =
            fmt::format("typeof({0}) = 'integer' AND {0} BETWEEN -2147483648 AND 2147483647", n);
      fallback = "0";
      break;
    case Kind::kReal:
      type = "DOUBLE PRECISION";
      // Finite only: neither infinity nor NaN (which SQLite cannot even store).
      checks = sqlite ? fmt::format(
                            "typeof({0}) = 'real' AND {0} BETWEEN -1.7976931348623157e308 AND "
                            "1.7976931348623157e308",
                            n)
                      : fmt::format("{} NOT IN ('Infinity', '-Infinity', 'NaN')", n);
      fallback = "0";
      break;
    case Kind::kDate:
      type = "DATE";
      if (sqlite) checks = fmt::format("{0} IS date({0}, '+0 days')", n);
      break;
  }
  if (c.positive) checks += fmt::format("{}{} > 0", checks.empty() ? "" : " AND ", n);
  std::string sql = fmt::format("{} {}", n, type);
  if (c.presence != Presence::kOptional) sql += " NOT NULL";
  if (c.presence == Presence::kDefault && !fallback.empty())
    sql += fmt::format(" DEFAULT {}", fallback);
  if (checked && !checks.empty()) sql += fmt::format(" CHECK ({})", checks);
  return sql;
}

class SqliteDialect final : public Dialect {
 public:
  std::string column_sql(const Column& column, bool checked) const override {
    return column_definition(column, true, checked);
  }
  std::string_view table_count_sql() const override {
    return "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = $1";
  }
  // A run's write transaction already keeps every other writer out.
  std::string row_lock(std::string_view) const override { return ""; }
  std::string_view run_lock_sql() const override { return ""; }
  std::string_view periods_lock_sql() const override { return ""; }
  bool keeps_vouched_references() const override { return true; }
  std::string_view run_tables_lock_sql() const override { return ""; }
  bool partitions_by_period() const override { return false; }
  bool drops_checks() const override { return false; }
  std::string_view keyed_table_suffix() const override { return " WITHOUT ROWID"; }
  // One statement a row costs an embedded engine no round trip.
  bool batches_updates() const override { return false; }
  std::string typed_parameter(std::size_t number, Kind) const override {
    return fmt::format("${}", number);
  }
  // Texts compare as bytes by default.
  std::string_view byte_collation() const override { return ""; }
  // A row rewritten in place keeps its place in the b-tree.
  std::string rewritten_table_options() const override { return {}; }
  std::vector<std::string> rewritten_table_room(std::string_view) const override { return {}; }
  // Its b-trees are read as written, and the planner's choices for the
  // payroll's statements need no statistics.
  std::string settle_sql(std::string_view) const override { return {}; }
};

class PostgresDialect final : public Dialect {
 public:
  std::string column_sql(const Column& column, bool checked) const override {
    return column_definition(column, false, checked);
  }
  std::string_view table_count_sql() const override {
    return "SELECT count(*) FROM information_schema.tables "
           "WHERE table_schema = current_schema() AND table_name = $1";
  }
  std::string row_lock(std::string_view table) const override {
    return fmt::format(" FOR UPDATE OF {}", table);
  }
  // A session lock, taken before the run's transaction begins, so that the
  // run's snapshot is taken after the other run committed.
  std::string_view run_lock_sql() const override {
    return "SELECT pg_advisory_lock(hashtext('tavek liquidacion'), hashtext($1))";
  }
  // The whole table, not the adder's payroll type alone: a period's code is
  // unique over every type, so an adder of another type could take the same
  // code. A lock that conflicts with itself and with any insert; a run holds
  // one too (run_tables_lock_sql), which an insert would wait for anyway.
  // Readers go on.
  std::string_view periods_lock_sql() const override {
    return "LOCK TABLE cpr IN SHARE ROW EXCLUSIVE MODE";
  }
  // Turning a reference's per-row checks off takes a superuser here.
  bool keeps_vouched_references() const override { return false; }
  // Readers and the ledger's and balances' writers go on; the writers of
  // loans and periods, and other runs, which write loans, wait. A lock that
  // conflicts with itself: two runs that both held one would deadlock at
  // their first stored loan.
  std::string_view run_tables_lock_sql() const override {
    return "LOCK TABLE msp, cpr IN SHARE ROW EXCLUSIVE MODE";
  }
  // A table with no key and no trigger takes a COPY at several times the
  // speed of the keyed, guarded one, and a re-run drops a partition where it
  // would delete rows one by one.
  bool partitions_by_period() const override { return true; }
  bool drops_checks() const override { return true; }
  std::string_view keyed_table_suffix() const override { return ""; }
  bool batches_updates() const override { return true; }
  std::string typed_parameter(std::size_t number, Kind kind) const override {
    std::string_view type;
    switch (kind) {
      case Kind::kText:
        type = "varchar";
        break;
      case Kind::kInteger:
        type = "integer";
        break;
      case Kind::kReal:
        type = "float8";
        break;
      case Kind::kDate:
        type = "date";
        break;
    }
    return fmt::format("${}::{}", number, type);
  }
  std::string_view byte_collation() const override { return " COLLATE \"C\""; }
  // An update writes a new version of the row beside the old one, which
  // stays until no transaction can see it. When the new version fits in the
  // old one's page and no indexed column changes, no index is touched (a
  // heap-only update): half of each page is kept free, since a close
  // rewrites nearly every loan of its payroll, each page's at once.
  std::string rewritten_table_options() const override {
    return fmt::format(" WITH (fillfactor = {})", kRewrittenFillFactor);
  }
  std::vector<std::string> rewritten_table_room(std::string_view table) const override {
    return {fmt::format("ALTER TABLE {} SET (fillfactor = {})", table, kRewrittenFillFactor)};
  }
  // New rows are not yet known visible to every transaction: until a vacuum
  // marks their pages so, a read served by an index alone (the ledger's
  // block reads) visits the table for each row as well. And a table never
  // sampled leaves the planner guessing (a sort of the whole payroll type
  // for each of a run's first block queries). Autovacuum does both, within
  // a minute or so of the load. A table that a run holds locked is left to
  // autovacuum rather than waited for.
  std::string settle_sql(std::string_view table) const override {
    return fmt::format("VACUUM (ANALYZE, SKIP_LOCKED) {}", table);
  }

 private:
  static constexpr int kRewrittenFillFactor = 50;  // percent of each page filled by inserts
};

}  // namespace

const Dialect& sqlite_dialect() {
  static const SqliteDialect dialect;
  return dialect;
}

const Dialect& postgres_dialect() {
  static const PostgresDialect dialect;
  return dialect;
}

}  // namespace sqlhost
