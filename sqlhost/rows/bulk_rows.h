// SPDX-License-Identifier: Apache-2.0
// Rows loaded into one table the fastest way each engine has, inside the
// connection's open transaction: on SQLite multi-row INSERTs that the
// connection keeps prepared; on PostgreSQL one COPY FROM STDIN in the binary
// format for each flush. The table's own checks (its key, its CHECKs, the
// references it holds as constraints) apply as they do to an INSERT.
//
// The run writes its entries through it; any job that writes many rows of
// one shape can.
//
// Thread-safety: add() touches no connection; the work take() gives uses
// it on the thread that runs it (a COPY holds it, on PostgreSQL, until the
// work is done). Works taken run one at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "sqlhost/database.h"
#include "sqlhost/schema.h"

namespace sqlhost {

class BulkRows {
 public:
  virtual ~BulkRows() = default;

  // Keeps one row: a value for each column, in the order of the columns.
  // Throws DbError for a value its column cannot take as it travels (a
  // number for a text, an integer out of 32 bits, a date that is not one).
  virtual void add(std::span<const Value> row) = 0;
  // Keeps rows that check_row() took, moving their values in: `values`
  // holds whole rows, one after another. Rows can so be made and checked on
  // another thread, and only moved in on this one.
  virtual void add_checked(std::span<Value> values) = 0;
  // The rows kept and not yet sent.
  virtual std::size_t rows() const = 0;
  // The rows kept, taken out as the work that sends them: to be run on any
  // thread that has the connection to itself, while rows are kept again
  // here (write_lane.h does so for the run). `bytes` is about what the
  // work holds.
  struct Send {
    std::function<void()> run;
    std::size_t bytes = 0;
  };
  virtual Send take() = 0;
  // Whether enough rows are kept to be worth a load of their own. A COPY
  // costs the server a start of its own, worth a few blocks of rows; an
  // INSERT of a few rows costs no more than its share of many.
  virtual bool worth_sending() const = 0;
  // Sends the rows kept: take(), run at once. Throws DbError for a row the
  // table refuses; the transaction is then to be rolled back, since on
  // SQLite the rows of that flush before the refused statement stay written
  // in it (on PostgreSQL the failure spoils the transaction anyway).
  void flush() { take().run(); }
};

// Throws DbError when `row` cannot travel as a row of `columns` of `table`:
// what add() checks.
void check_row(std::string_view table, const std::vector<Column>& columns,
               std::span<const Value> row);

// Rows of `columns` of `table`, each column's kind telling how its values
// travel. The names come from the program, never from outside input.
std::unique_ptr<BulkRows> bulk_rows(Connection& db, std::string_view table,
                                    std::vector<Column> columns);

}  // namespace sqlhost
