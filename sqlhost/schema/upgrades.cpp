// SPDX-License-Identifier: Apache-2.0
// The upgrades of older schemas to the current one, version by version.
#include <fmt/format.h>

#include <algorithm>

#include "engine/dialect.h"
#include "schema/ddl.h"
#include "sqlhost/schema.h"

namespace sqlhost {

namespace {

// Versions 2 and 3 indexed the entries by their loan, for the references'
// checks when a loan is taken away. Version 4 has no such index: every entry
// paid for it as it was written, and nothing else reads it. Taking a loan
// away (which the program never does) then reads the period's entries
// along their key on PostgreSQL, and every entry on SQLite.
constexpr std::string_view kEntryLoanIndex =
    "CREATE INDEX liquidacion_prestamo ON liquidacion (n_prestamo, empleado)";

// Appends `more` to `statements`.
void append(std::vector<std::string>& statements, std::span<const std::string_view> more) {
  statements.insert(statements.end(), more.begin(), more.end());
}

// The postings as versions 4 to 9 keep them, without the digest of each
// loan's entries: what the upgrades to those versions build or rebuild, so
// that the upgrade to version 10 finds them as they were.
Table postings_before_entry_digests() {
  Table postings = run_table("contabilizacion");
  std::erase_if(postings.columns, [](const Column& c) { return c.name == kEntryDigestColumn; });
  return postings;
}

// The run tables as version 9 keeps them.
std::vector<std::string> run_tables_before_entry_digests(const Dialect& dialect) {
  std::vector<std::string> statements;
  const auto old_postings = postings_before_entry_digests();
  for (const auto& t : run_tables()) {
    const auto& made = t.name == old_postings.name ? old_postings : t;
    for (auto& statement : table_statements(made, dialect))
      statements.push_back(std::move(statement));
  }
  return statements;
}

// Builds `table` anew as it is defined now, keeping its rows: how SQLite,
// which alters little of a table, changes one.
std::vector<std::string> rebuilt(const Table& table, const Dialect& dialect) {
  std::vector<std::string_view> names;
  for (const auto& c : table.columns) names.push_back(c.name);
  Table anew = table;
  const auto name = fmt::format("{}_nueva", table.name);
  anew.name = name;
  return {table_sql(anew, dialect),
          fmt::format("INSERT INTO {0} ({1}) SELECT {1} FROM {2}", name, joined(names), table.name),
          fmt::format("DROP TABLE {}", table.name),
          fmt::format("ALTER TABLE {} RENAME TO {}", name, table.name)};
}

// Takes the checks off the columns of the postings, keeping their rows: on
// PostgreSQL by the names the server gave them, on SQLite, which cannot
// drop a check, by building the table anew.
std::vector<std::string> postings_unchecked(const Dialect& dialect) {
  const auto postings = postings_before_entry_digests();
  std::vector<std::string_view> names;
  for (const auto& c : postings.columns) names.push_back(c.name);
  if (dialect.drops_checks()) {
    std::vector<std::string> drops;
    for (const auto name : names)
      drops.push_back(fmt::format("DROP CONSTRAINT IF EXISTS {}_{}_check", postings.name, name));
    // Where vouched references are no constraints, the period's goes too,
    // and its guards come.
    if (!dialect.keeps_vouched_references())
      drops.push_back(fmt::format("DROP CONSTRAINT IF EXISTS {}_periodo_fkey", postings.name));
    std::vector<std::string> statements{
        fmt::format("ALTER TABLE {} {}", postings.name, fmt::join(drops, ", "))};
    if (!dialect.keeps_vouched_references()) append(statements, posting_guards());
    return statements;
  }
  return rebuilt(postings, dialect);
}

// Turns a table kept by period that is not partitioned yet into one that
// is, keeping every row: each period that has rows gets its partition,
// named as a run names it (period_partition: the table, "_p" and the
// code's bytes in hexadecimal), and the rows go over in one statement, the
// guards not yet in place (they were checked as they were first written).
// A table partitioned already stays as it is: upgrades from before version
// 4 make the run tables as they are now.
std::string partitioned_in_place(const Table& t, const Dialect& dialect) {
  std::vector<std::string_view> names;
  for (const auto& c : t.columns) names.push_back(c.name);
  return fmt::format(R"(DO $$
DECLARE
  code text;
BEGIN
  IF (SELECT relkind FROM pg_class WHERE oid = '{0}'::regclass) <> 'r' THEN
    RETURN;
  END IF;
  ALTER TABLE {0} RENAME TO {0}_anterior;
  ALTER INDEX IF EXISTS {0}_pkey RENAME TO {0}_anterior_pkey;
  {1};
  {2};
  FOR code IN SELECT DISTINCT periodo FROM {0}_anterior LOOP
    EXECUTE format('CREATE TABLE %I PARTITION OF {0} FOR VALUES IN (%L)',
                   '{0}_p' || encode(convert_to(code, 'UTF8'), 'hex'), code);
  END LOOP;
  INSERT INTO {0} ({3}) SELECT {3} FROM {0}_anterior;
  DROP TABLE {0}_anterior;
END $$)",
                     t.name, table_sql(t, dialect), table_statements(t, dialect).back(),
                     joined(names));
}

// Version 10: each loan's posting keeps a digest of the entries the run
// wrote for it, which a close checks the period's entries against. The
// postings of a period liquidated before have it blank: closing such a
// period is refused until it is liquidated again.
std::vector<std::string> postings_with_entry_digests(const Dialect& dialect) {
  const auto& postings = run_table("contabilizacion");
  return {fmt::format("ALTER TABLE {} ADD COLUMN {}", postings.name,
                      dialect.column_sql(*postings.find(kEntryDigestColumn), false))};
}

// The guards made anew, with no way for a session to switch them off, and
// pinned to their schema.
std::vector<std::string> guards_for_every_writer(const Dialect& dialect) {
  if (dialect.keeps_vouched_references()) return {};
  return all_guards();
}

// Version 11: the account map, which the journal of a period reads. A
// table already there (put in by hand ahead of the upgrade) is kept.
std::vector<std::string> account_map(const Dialect& dialect) {
  auto statement = table_sql(account_map_table(), dialect);
  statement.replace(0, std::string_view{"CREATE TABLE"}.size(), "CREATE TABLE IF NOT EXISTS");
  return {statement};
}

// Upgrades, in order: the one at index i takes version i + 1 to i + 2.
using Upgrade = std::vector<std::string> (*)(const Dialect&);
const Upgrade kUpgrades[] = {
    // 1 to 2: the entries indexed by their loan.
    [](const Dialect&) { return std::vector<std::string>{std::string{kEntryLoanIndex}}; },
    // 2 to 3: the ledger indexed in loan order, holding every column.
    [](const Dialect&) {
      return std::vector<std::string>{"DROP INDEX lib_prestamo_fecha", std::string{kLedgerIndex}};
    },
    // 3 to 4: the record of runs and closes.
    run_tables_before_entry_digests,
    // 4 to 5: the entries' loan index goes; on PostgreSQL the entries'
    // references go too (by the names the server gave them), and the
    // guards come.
    [](const Dialect& dialect) {
      std::vector<std::string> statements{"DROP INDEX IF EXISTS liquidacion_prestamo"};
      if (dialect.keeps_vouched_references()) return statements;
      statements.emplace_back(
          "ALTER TABLE liquidacion DROP CONSTRAINT IF EXISTS liquidacion_periodo_fkey, "
          "DROP CONSTRAINT IF EXISTS liquidacion_empleado_n_prestamo_fkey");
      append(statements, entry_guards());
      return statements;
    },
    // 5 to 6: the postings' columns lose their checks.
    postings_unchecked,
    // 6 to 7: the entries and the postings stored by their key, where the
    // engine makes a difference of it (SQLite).
    [](const Dialect& dialect) {
      std::vector<std::string> statements;
      if (dialect.keyed_table_suffix().empty()) return statements;
      const auto postings = postings_before_entry_digests();
      for (const auto* table : {find_table("liquidacion"), &postings}) {
        auto rebuild = rebuilt(*table, dialect);
        statements.insert(statements.end(), rebuild.begin(), rebuild.end());
      }
      return statements;
    },
    // 7 to 8: where the engine partitions them, the entries and the
    // postings partitioned by period, their guards made anew on the new
    // tables.
    [](const Dialect& dialect) {
      std::vector<std::string> statements;
      if (!dialect.partitions_by_period()) return statements;
      statements.push_back(partitioned_in_place(*find_table("liquidacion"), dialect));
      append(statements, entry_guards());
      statements.push_back(partitioned_in_place(postings_before_entry_digests(), dialect));
      append(statements, posting_guards());
      return statements;
    },
    // 8 to 9: room kept for the rewrites of loans and balances, which rows
    // take as they are written from then on (a close moves each loan it
    // rewrites onto a page with room).
    [](const Dialect& dialect) {
      std::vector<std::string> statements;
      for (const auto& t : tables()) {
        if (!t.rewritten_each_period) continue;
        for (auto& s : dialect.rewritten_table_room(t.name)) statements.push_back(std::move(s));
      }
      return statements;
    },
    // 9 to 10: the postings keep a digest of each loan's entries; on
    // PostgreSQL the guards check every row written outside a run, whoever
    // writes it, and no longer take a session's word that it vouches for
    // its rows.
    [](const Dialect& dialect) {
      auto statements = postings_with_entry_digests(dialect);
      for (auto& s : guards_for_every_writer(dialect)) statements.push_back(std::move(s));
      return statements;
    },
    // 10 to 11: the account map.
    account_map,
    // 11 to 12: what a clerk records on a loan, and the record of who ran
    // what, with the audit's guards.
    servicing_table_statements,
};
static_assert(std::size(kUpgrades) == kSchemaVersion - 1,
              "add the upgrade to the new version to kUpgrades");

}  // namespace

std::vector<std::string> upgrade_statements(int version, const Dialect& dialect) {
  return kUpgrades[version - 1](dialect);
}

}  // namespace sqlhost
