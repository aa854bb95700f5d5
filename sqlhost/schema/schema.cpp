// SPDX-License-Identifier: Apache-2.0
// The schema built, versioned and brought up to date.
#include "sqlhost/schema.h"

#include <fmt/format.h>

#include <array>

#include "engine/dialect.h"
#include "schema/ddl.h"

namespace sqlhost {

namespace {

// Creates the payroll schema in a database that has none, steps an older one up to kSchemaVersion,
// and turns away a database at another version. Both init_schema and require_schema decide from
// schema_version, which gives nullopt when has_table finds no version table. init_schema then runs
// either schema_statements or the upgrade steps, all on the caller's transaction.
// settle_loaded_table stands apart, for use after a bulk load has been committed.
bool has_table(Connection& connection, std::string_view name) {
  const Value params[] = {std::string{name}};
  auto rows = connection.query(connection.dialect().table_count_sql(), params);
  return rows->next() && rows->integer(0) > 0;
}

}  // namespace

std::vector<std::string> schema_statements(const Dialect& dialect) {
  std::vector<std::string> statements;
  statements.emplace_back("CREATE TABLE schema_version (version INTEGER NOT NULL)");
  statements.push_back(
      fmt::format("INSERT INTO schema_version (version) VALUES ({})", kSchemaVersion));
  for (const auto& t : tables()) {
    for (auto& statement : table_statements(t, dialect)) statements.push_back(std::move(statement));
  }
  statements.emplace_back(kLedgerIndex);
  // A liquidation walks the loans of one payroll type in loan order.
  statements.emplace_back("CREATE INDEX msp_nomina ON msp (tipo_nomina, n_prestamo)");
  for (auto& statement : run_table_statements(dialect)) statements.push_back(std::move(statement));
  for (auto& statement : servicing_table_statements(dialect))
    statements.push_back(std::move(statement));
  // These come last because the triggers are created on tables made above, such as msp, cpr and
  // liquidacion. A dialect that keeps the references as constraints needs none.
  if (!dialect.keeps_vouched_references()) {
    for (auto& statement : all_guards()) statements.push_back(std::move(statement));
  }
  return statements;
}

std::optional<int> schema_version(Connection& connection) {
  if (!has_table(connection, "schema_version")) return std::nullopt;
  auto rows = connection.query("SELECT max(version) FROM schema_version");
  // max() over an empty table still returns one row, holding NULL, so is_null catches that case.
  // Returning nullopt instead would send init_schema to create tables that may already exist.
  if (!rows->next() || rows->is_null(0)) throw DbError("schema_version holds no version");
  return static_cast<int>(rows->integer(0));
}

InitOutcome init_schema(Connection& connection) {
  const auto version = schema_version(connection);
  if (!version) {
    for (const auto& statement : schema_statements(connection.dialect()))
      connection.execute(statement);
    return InitOutcome::kCreated;
  }
  if (*version == kSchemaVersion) return InitOutcome::kUpToDate;
  if (*version > kSchemaVersion || *version < 1)
    throw DbError(fmt::format("the database's schema is at version {}; this program knows {}",
                              *version, kSchemaVersion));
  // Each pass goes up one version: from 9, the statements for 9 and then 10 run, and the loop ends
  // at 11.
  for (int v = *version; v < kSchemaVersion; ++v) {
    for (const auto& statement : upgrade_statements(v, connection.dialect()))
      connection.execute(statement);
  }
  // Recorded once, after every step has succeeded; with no WHERE, the update leaves max(version)
  // at the new value.
  connection.execute("UPDATE schema_version SET version = $1",
                     std::array<Value, 1>{std::int64_t{kSchemaVersion}});
  return InitOutcome::kUpgraded;
}

void require_schema(Connection& connection) {
  const auto version = schema_version(connection);
  if (!version) throw DbError("the database has no payroll schema; create it with tavek init");
  if (*version > kSchemaVersion)
    throw DbError(
        fmt::format("the database's schema is at version {}, newer than this program's {}",
                    *version, kSchemaVersion));
  if (*version < kSchemaVersion)
    throw DbError(fmt::format(
        "the database's schema is at version {}, this program needs {}; upgrade it with tavek init",
        *version, kSchemaVersion));
}

void settle_loaded_table(Connection& connection, std::string_view table) {
  const auto sql = connection.dialect().settle_sql(table);
  // An empty statement means the engine has nothing to settle.
  if (sql.empty()) return;
  try {
    connection.execute(sql);
  } catch (const DbError&) {
    // The rows are in; reads of them are only slower until autovacuum's pass.
  }
}

}  // namespace sqlhost
