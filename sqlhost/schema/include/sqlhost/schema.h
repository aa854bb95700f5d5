// SPDX-License-Identifier: Apache-2.0
// The payroll database's tables, described once: the same description builds
// the schema on either engine, checks imported rows and names the columns the
// host reads. Names are lower case, unquoted, so that the ledger statement's
// LIB.EMPLEADO finds lib.empleado on both engines.
//
// Thread-safety: the descriptions are constant; the functions that take a
// Connection use it on the calling thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sqlhost/database.h"

namespace sqlhost {

class Dialect;

// The version the schema built here carries; upgrades bring older ones to it.
inline constexpr int kSchemaVersion = 11;

enum class Kind {
  kText,     // at most `chars` bytes, as the host record holds it
  kInteger,  // a LONG: signed 32 bits
  kReal,     // a finite double
  kDate,     // a calendar date; ISO text on SQLite
};

enum class Presence {
  kRequired,  // must be given: part of a key, or a date a row cannot do without
  kDefault,   // may be left out: a blank text or 0
  kOptional,  // a date that may hold none (NULL)
};

struct Column {
  std::string_view name;
  Kind kind;
  std::size_t chars = 0;  // capacity of a text
  Presence presence = Presence::kDefault;
  bool positive = false;  // a number that must be greater than 0
};

// A foreign key: `columns` of a row name a row of `table` by its `target` columns.
struct ForeignKey {
  std::vector<std::string_view> columns;
  std::string_view table;
  std::vector<std::string_view> target;
};

struct Table {
  std::string_view name;
  std::string_view what;  // what a row is, for messages
  std::vector<Column> columns;
  std::vector<std::string_view> key = {};  // primary key; empty for the ledger
  std::vector<std::vector<std::string_view>> unique = {};
  std::vector<ForeignKey> foreign_keys = {};
  // Two date columns of which the first may not fall after the second.
  std::optional<std::pair<std::string_view, std::string_view>> date_order = {};
  // Payroll concept codes. Balances and concept variables name them by
  // value, with no reference to say so; an entry carries the first
  // kEntryCodeChars characters of one, so two of them that share those are
  // refused (see entry_code).
  std::vector<std::string_view> concept_codes = {};
  // The rows' references are vouched for by the job that writes them (a run
  // writes entries that name the period and the loans it read under its
  // lock) and checked set-based before it commits, not row by row. Where an
  // engine cannot leave a reference unchecked for one connection alone
  // (PostgreSQL) they are no constraints: triggers check every row any
  // other writer stores, and refuse to take away a row that such rows name;
  // a run writes its own into tables no trigger watches until it attaches
  // them (Dialect::keeps_vouched_references).
  bool vouched_references = false;
  // Rows only the program writes, from values of its own records: the
  // columns' checks (Dialect::column_sql) would only test the program
  // against itself, at a cost on every row. The key stays.
  bool program_only = false;
  // Rows written in bulk in key order and read along their key: where the
  // engine can, the key is the table (Dialect::keyed_table_suffix), one
  // b-tree to write instead of a table and its key's index.
  bool stored_by_key = false;
  // Rows that a run writes for its period, all of them at once, and
  // replaces all at once on a re-run: where the engine partitions such
  // tables (Dialect::partitions_by_period), by LIST of the period, with a
  // default partition for rows written outside a run.
  bool by_period = false;
  // Rows rewritten in place for nearly every loan at each period's close
  // (loans, balances): the engine may keep room for the new versions
  // (Dialect::rewritten_table_options).
  bool rewritten_each_period = false;

  const Column* find(std::string_view column) const;
  // A code that rows are looked up by: part of the key, of a unique set or
  // of a reference, named by another table's reference, or a concept code.
  // Every such code is stored without trailing blanks, in every table alike.
  bool is_code(std::string_view column) const;
};

// The characters of a concept code that an entry of the result queue keeps.
inline constexpr std::size_t kEntryCodeChars = 4;

// The code under which an entry of concept `concept_code` is booked: its
// first kEntryCodeChars characters, trailing blanks ignored.
std::string_view entry_code(std::string_view concept_code);

// The data tables, each after the tables it refers to.
std::span<const Table> tables();
// The host's own record of its runs: the liquidation of each period
// (liquidacion_corrida), what closing it does to each loan
// (contabilizacion), and the closed periods (cierre). Created with the data
// tables; never imported.
std::span<const Table> run_tables();
// What a clerk records on a loan outside a run (its state, payments,
// skipped periods, changes of terms, settlements) and the record of who
// ran which command (auditoria), from version 11. Created with the data
// tables; never imported.
std::span<const Table> servicing_tables();
// The servicing table of that name; throws DbError when there is none.
const Table& servicing_table(std::string_view name);
// The run table of that name; throws DbError when there is none.
const Table& run_table(std::string_view name);
// The data table of that name (lower case), or nullptr.
const Table* find_table(std::string_view name);

// INSERT INTO table (columns...) VALUES ($1, ...).
std::string insert_sql(const Table& table, std::span<const std::string_view> columns);

// The statements that create the schema in `dialect`, schema_version included.
std::vector<std::string> schema_statements(const Dialect& dialect);

// The schema version the database carries; nullopt when it has no schema.
std::optional<int> schema_version(Connection& connection);

enum class InitOutcome { kCreated, kUpToDate, kUpgraded };

// Creates the schema, or upgrades an older one, inside the caller's
// transaction. Throws DbError for a database whose schema is newer than this
// program's.
InitOutcome init_schema(Connection& connection);

// Throws DbError unless the database carries the current schema.
void require_schema(Connection& connection);

// The partition of a table kept by period (Table::by_period) that takes the
// rows of periods no run has written.
std::string default_partition(std::string_view table);

// Where a period's entries and postings are: in their tables, beside the
// other periods' rows, or in tables that hold the period's rows alone (a
// run's own, period/period_tables.h), as SQL names them.
struct PeriodRows {
  std::string_view entries = "liquidacion";
  std::string_view postings = "contabilizacion";
  bool period_alone = false;
};

// Checks, set-based, that every entry of `period` names a loan (by its
// employee code and its number) and a period that exist, and that the
// period of its loan postings exists. Throws DbError naming the first entry
// that names no loan.
void check_entry_references(Connection& connection, std::string_view period,
                            const PeriodRows& rows = {});

// Readies `table` for reading once many rows were written to it and
// committed, outside any transaction: on PostgreSQL its pages are marked
// visible to all and the planner samples it, as autovacuum would do a while
// later; on SQLite nothing is needed. Only the speed of later reads hangs on
// it, so a failure here is left for autovacuum to make good.
void settle_loaded_table(Connection& connection, std::string_view table);

// Whether storing loan records on a PostgreSQL database can change what a
// loan's entries name, when the stores themselves write no employee code
// and no loan number: only a trigger or a rule the database has on msp, or
// on a table that inherits from it, can. The guard that keeps entries'
// loans (msp_named_by_entries) fires only on those columns and only refuses.
bool loan_stores_may_rekey(Connection& connection);

}  // namespace sqlhost
