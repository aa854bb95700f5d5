// SPDX-License-Identifier: Apache-2.0
#include "period_tables.h"

#include <fmt/format.h>

#include <array>
#include <initializer_list>
#include <vector>

#include "engine/dialect.h"

namespace sqlhost {

namespace {

// The longest name PostgreSQL keeps whole, in bytes.
constexpr std::size_t kMostNameBytes = 63;

// `table`'s table `letter` for `period`: see period_partition.
std::string period_table(std::string_view table, char letter, std::string_view period) {
  auto name = fmt::format("{}_{}", table, letter);
  for (const char byte : period) name += fmt::format("{:02x}", static_cast<unsigned char>(byte));
  return name;
}

// The name of an index made on `table` for its key, as the server names it.
std::string key_index(std::string_view table) { return fmt::format("{}_pkey", table); }

// The name of the check of a new table's period.
std::string period_check(std::string_view table) { return fmt::format("{}_periodo", table); }

// Runs a DDL statement, which takes no parameters: the server itself puts
// `values` into `pattern` with format() (%I an identifier, %L a literal),
// quoting each, so that no value is ever spliced into SQL here.
void run_formatted(Connection& db, std::string_view pattern, std::initializer_list<Value> values) {
  std::vector<Value> params{std::string{pattern}};
  params.insert(params.end(), values.begin(), values.end());
  std::vector<std::string> numbers;
  for (std::size_t i = 2; i <= params.size(); ++i) numbers.push_back(fmt::format("${}::text", i));
  auto statement =
      db.query(fmt::format("SELECT format($1::text, {})", fmt::join(numbers, ", ")), params);
  statement->next();
  db.execute(statement->text(0));
}

}  // namespace

std::string period_partition(std::string_view table, std::string_view period) {
  auto name = period_table(table, 'p', period);
  // Its key index bears the longest name a run makes.
  if (key_index(name).size() > kMostNameBytes)
    throw DbError(
        fmt::format("the period code {} is too long to name a table of {} by", period, table));
  return name;
}

PeriodTables::PeriodTables(Connection& db, std::string_view period)
    : db_{db},
      period_{period},
      own_tables_{db.dialect().partitions_by_period()},
      tables_{Own{find_table("liquidacion")}, Own{&run_table("contabilizacion")}} {
  const std::array<Value, 1> params{period_};
  for (auto& own : tables_) {
    const auto table = own.table->name;
    if (!own_tables_) {
      own.target = std::string{table};
      db_.execute(fmt::format("DELETE FROM {} WHERE periodo = $1", table), params);
      continue;
    }
    // Rows of the period in the default partition would keep the period's
    // partition from being attached; they are replaced as any others.
    db_.execute(fmt::format("DELETE FROM {} WHERE periodo = $1", default_partition(table)), params);
    // Named as the partition is, with an n for new: the old partition stays
    // until replace().
    period_partition(table, period_);  // the code fits a name
    own.name = period_table(table, 'n', period_);
    own.target = fmt::format("\"{}\"", own.name);  // the name has no quote
    // The columns, their defaults and their checks, as the partitioned table
    // has them: an attached partition must have them all.
    run_formatted(db_, "CREATE TABLE %I (LIKE %I INCLUDING DEFAULTS INCLUDING CONSTRAINTS)",
                  {own.name, std::string{table}});
    // The rows' period, checked as they go, spares the attach its pass
    // over them.
    run_formatted(db_, "ALTER TABLE %I ADD CONSTRAINT %I CHECK (periodo = %L)",
                  {own.name, period_check(own.name), period_});
  }
}

PeriodRows PeriodTables::rows() const {
  return {.entries = tables_[0].target, .postings = tables_[1].target, .period_alone = own_tables_};
}

void PeriodTables::replace() {
  if (!own_tables_) return;
  // The keys, each built at once over the rows written; the attach takes it
  // as the partition's part of the table's key.
  for (const auto& own : tables_) {
    run_formatted(db_,
                  fmt::format("ALTER TABLE %I ADD CONSTRAINT %I PRIMARY KEY ({})",
                              fmt::join(own.table->key, ", ")),
                  {own.name, key_index(own.name)});
  }
  // Readers of the tables wait from here until the commit.
  for (const auto& own : tables_) {
    const auto table = std::string{own.table->name};
    const auto partition = period_partition(table, period_);
    run_formatted(db_, "DROP TABLE IF EXISTS %I", {partition});
    run_formatted(db_, "ALTER TABLE %I RENAME TO %I", {own.name, partition});
    run_formatted(db_, "ALTER INDEX %I RENAME TO %I", {key_index(own.name), key_index(partition)});
    run_formatted(db_, "ALTER TABLE %I ATTACH PARTITION %I FOR VALUES IN (%L)",
                  {table, partition, period_});
    // The partition's bound says what the check said.
    run_formatted(db_, "ALTER TABLE %I DROP CONSTRAINT %I", {partition, period_check(own.name)});
  }
}

}  // namespace sqlhost
