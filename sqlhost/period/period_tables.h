// SPDX-License-Identifier: Apache-2.0
// A run's entries and postings of its period, each in a table of their own
// where the engine keeps one per period (PostgreSQL,
// Dialect::partitions_by_period). The two tables are partitioned by period
// there: a run fills new tables with neither key nor trigger, builds their
// keys once at the end, and puts them in place of the period's old
// partitions. Elsewhere the run writes into the tables themselves, the
// period's old rows deleted first.
//
// Rows written outside a run go through the partitioned tables, into the
// period's partition or, for a period no run has written, into the default
// one (default_partition, schema.h), and the guards check them as they go.
//
// All of it is DDL in the run's transaction: a run that fails or is killed
// leaves the old partitions as they were and nothing of the new ones.
//
// Thread-safety: used from the run's thread only.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "sqlhost/database.h"
#include "sqlhost/schema.h"

namespace sqlhost {

class PeriodTables {
 public:
  // Readies the entries and the postings of `period` for the transaction
  // open on `db`: the period's rows written outside a run are deleted, and
  // on PostgreSQL the new tables are made, empty.
  PeriodTables(Connection& db, std::string_view period);

  // The tables the run writes the period's rows into.
  PeriodRows rows() const;

  // Makes the rows written into rows() the period's entries and postings,
  // in place of the old ones: builds the new tables' keys, then drops the
  // old partitions and attaches the new ones. From the first drop on,
  // readers of the tables wait for the transaction to end, so this comes
  // last before the commit, after the rows are checked.
  void replace();

 private:
  struct Own {
    const Table* table;
    std::string name = {};    // on PostgreSQL, as the server knows it
    std::string target = {};  // as SQL names it
  };

  Connection& db_;
  std::string period_;
  bool own_tables_;
  std::array<Own, 2> tables_;  // the entries, the postings
};

// The name of the partition of `table` that holds `period`'s rows: the
// table's name, "_p" and the code's bytes in hexadecimal, so that no
// character of the code reaches SQL and no two codes share a name. (The
// upgrade that partitions older tables names them alike, in SQL.) Throws
// DbError for a code too long to name a table by.
std::string period_partition(std::string_view table, std::string_view period);

}  // namespace sqlhost
