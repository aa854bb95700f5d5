// SPDX-License-Identifier: Apache-2.0
// What differs between the engines' SQL, in one place: the column
// definitions, where the tables are listed, the locks a run takes and
// whether many rows' updates go out as one statement. Each engine has one
// constant instance; a connection names its own (Connection::dialect()).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sqlhost/schema.h"

namespace sqlhost {

class Dialect {
 public:
  virtual ~Dialect() = default;

  // One column's definition in CREATE TABLE, with the checks that keep in
  // the database what the host's records can hold unless `checked` is false
  // (a table only the program writes: Table::program_only).
  virtual std::string column_sql(const Column& column, bool checked) const = 0;
  // A query of one count, 1 when the table named by $1 exists.
  virtual std::string_view table_count_sql() const = 0;
  // The suffix of a query that locks the rows it reads of `table` until the
  // transaction ends; empty where the write lock already keeps others out.
  virtual std::string row_lock(std::string_view table) const = 0;
  // A query that waits until no other run of the period $1 is under way,
  // taken before the run's transaction; empty where the run's write lock
  // does it.
  virtual std::string_view run_lock_sql() const = 0;
  // A statement, run first in a transaction that adds a period and before its
  // snapshot is taken, that keeps every other adder of periods waiting until
  // it ends, so that each adder reads the periods the one before it added;
  // empty where the write lock already keeps other writers out.
  virtual std::string_view periods_lock_sql() const = 0;
  // Whether a table's vouched references (Table::vouched_references) stay
  // constraints: where a connection can turn their checks off for itself
  // alone (SQLite's foreign_keys), as a run's connection does.
  virtual bool keeps_vouched_references() const = 0;
  // A statement, run first in the run's transaction and before its snapshot
  // is taken, that keeps every other transaction from changing the loans
  // and periods until the run ends, so that the entries' references, checked
  // once at its end, hold at its commit too; empty where the run's write
  // lock does it.
  virtual std::string_view run_tables_lock_sql() const = 0;
  // Whether the tables that hold rows by period (Table::by_period) keep
  // each period's rows in a partition of their own, which a run fills as a
  // table apart and attaches (period/period_tables.h).
  virtual bool partitions_by_period() const = 0;
  // Whether a column's check can be taken off the table (ALTER TABLE DROP
  // CONSTRAINT, by the name table_column_check); else the table is built
  // anew.
  virtual bool drops_checks() const = 0;
  // What ends the CREATE TABLE of a table stored by its key
  // (Table::stored_by_key); empty where every table is kept apart from its
  // key's index anyway.
  virtual std::string_view keyed_table_suffix() const = 0;
  // Whether the updates of many rows are worth sending as one statement.
  virtual bool batches_updates() const = 0;
  // Parameter `number` in a list of values whose column types the engine
  // cannot infer ("$3::float8"), for a column of `kind`.
  virtual std::string typed_parameter(std::size_t number, Kind kind) const = 0;
  // The collation that compares texts byte by byte, as a suffix
  // (" COLLATE \"C\""); empty where that is the default.
  virtual std::string_view byte_collation() const = 0;
  // What CREATE TABLE takes after its columns for rows rewritten in place
  // at every period (Table::rewritten_each_period); empty where a row's
  // rewrite needs no room of its own.
  virtual std::string rewritten_table_options() const = 0;
  // The statements that give such a table that room, as rows are written
  // from then on.
  virtual std::vector<std::string> rewritten_table_room(std::string_view table) const = 0;
  // The statement, run outside any transaction, that readies a table for
  // reading once many rows were committed to it (settle_loaded_table);
  // empty where the rows are ready as written.
  virtual std::string settle_sql(std::string_view table) const = 0;
};

const Dialect& sqlite_dialect();
const Dialect& postgres_dialect();

}  // namespace sqlhost
