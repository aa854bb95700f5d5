// A run's rows of one period, in a table of their own where the engine
// keeps such a table apart (PostgreSQL, Dialect::partitions_by_period).
// The entries and the postings are partitioned by period there: a run fills
// a new table with neither key nor trigger, builds its key once, and at the
// end puts it in place of the period's old partition. Elsewhere the run
// writes into the table itself, the period's old rows deleted first.
//
// Rows written outside a run go through the partitioned table, into the
// period's partition or, for a period no run has written, into the default
// one (default_partition, schema.h), and its guards check them as they go.
//
// All of it is DDL in the run's transaction: a run that fails or is killed
// leaves the old partition as it was and nothing of the new one.
//
// Thread-safety: used from the run's thread only.
#pragma once

#include <string>
#include <string_view>

#include "sqlhost/database.h"
#include "sqlhost/schema.h"

namespace sqlhost {

class PeriodTable {
 public:
  // Readies the rows of `period` in `table` for the transaction open on
  // `db`: rows of the period written outside a run are deleted, and on
  // PostgreSQL the new table is made, empty.
  PeriodTable(Connection& db, const Table& table, std::string_view period);

  // The table the run writes the period's rows into, as SQL names it.
  const std::string& target() const { return target_; }
  // Whether target() holds no row of another period.
  bool holds_the_period_alone() const { return own_table_; }

  // Makes the rows written into target() the period's rows of the table, in
  // place of the old ones: builds the new table's key, drops the old
  // partition and attaches the new one. From the drop on, readers of the
  // table wait for the transaction to end, so this comes last before the
  // commit, after the rows are checked.
  void replace();

 private:
  Connection& db_;
  const Table& table_;
  std::string period_;
  bool own_table_;
  std::string new_table_;  // on PostgreSQL
  std::string target_;
};

// The name of the partition of `table` that holds `period`'s rows: the
// table's name, "_p" and the code's bytes in hexadecimal, so that no
// character of the code reaches SQL and no two codes share a name. (The
// upgrade that partitions older tables names them alike, in SQL.) Throws
// DbError for a code too long to name a table by.
std::string period_partition(std::string_view table, std::string_view period);

}  // namespace sqlhost
