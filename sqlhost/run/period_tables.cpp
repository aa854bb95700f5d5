#include "period_tables.h"

#include <fmt/format.h>

#include <array>
#include <initializer_list>

#include "engine/dialect.h"

namespace sqlhost {

namespace {

// The longest name PostgreSQL keeps whole, in bytes.
constexpr std::size_t kMostNameBytes = 63;

// `table`'s table `letter` for `period`: see period_partition.
std::string period_table(std::string_view table, char letter, std::string_view period) {
  auto name = fmt::format("{}_{}", table, letter);
  for (const unsigned char byte : period) name += fmt::format("{:02x}", byte);
  return name;
}

// The name of an index made on `table` for its key, as the server names it.
std::string key_index(std::string_view table) { return fmt::format("{}_pkey", table); }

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

PeriodTable::PeriodTable(Connection& db, const Table& table, std::string_view period)
    : db_{db}, table_{table}, period_{period}, own_table_{db.dialect().partitions_by_period()} {
  const std::array<Value, 1> params{period_};
  if (!own_table_) {
    target_ = std::string{table_.name};
    db_.execute(fmt::format("DELETE FROM {} WHERE periodo = $1", table_.name), params);
    return;
  }
  // Rows of the period that went into the default partition would keep its
  // partition from being attached; they are replaced as any others.
  db_.execute(fmt::format("DELETE FROM {} WHERE periodo = $1", default_partition(table_.name)),
              params);
  // The new rows' table is named as the partition is, with an n for new:
  // the old partition stays until replace().
  period_partition(table_.name, period_);  // the code fits a name
  new_table_ = period_table(table_.name, 'n', period_);
  target_ = fmt::format("\"{}\"", new_table_);  // the name has no quote
  // The columns, their defaults and their checks, as the partitioned table
  // has them: an attached partition must have them all.
  run_formatted(db_, "CREATE TABLE %I (LIKE %I INCLUDING DEFAULTS INCLUDING CONSTRAINTS)",
                {new_table_, std::string{table_.name}});
}

void PeriodTable::replace() {
  if (!own_table_) return;
  const auto table = std::string{table_.name};
  const auto partition = period_partition(table, period_);
  // The key, built at once over the rows written; the attach takes it as the
  // partition's part of the table's key.
  run_formatted(
      db_,
      fmt::format("ALTER TABLE %I ADD CONSTRAINT %I PRIMARY KEY ({})", fmt::join(table_.key, ", ")),
      {new_table_, key_index(new_table_)});
  // Readers of the table wait from here until the commit.
  run_formatted(db_, "DROP TABLE IF EXISTS %I", {partition});
  run_formatted(db_, "ALTER TABLE %I RENAME TO %I", {new_table_, partition});
  run_formatted(db_, "ALTER INDEX %I RENAME TO %I", {key_index(new_table_), key_index(partition)});
  run_formatted(db_, "ALTER TABLE %I ATTACH PARTITION %I FOR VALUES IN (%L)",
                {table, partition, period_});
}

}  // namespace sqlhost
