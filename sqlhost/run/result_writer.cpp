#include "result_writer.h"

#include <fmt/format.h>

#include <array>
#include <iterator>
#include <span>
#include <utility>

#include "engine/dialect.h"
#include "loan_name.h"
#include "rows/record_io.h"
#include "sqlhost/run_shape.h"
#include "sqlhost/schema.h"

namespace sqlhost {

namespace {

// Sends `values`, rows of `columns` values each, in multi-row statements of
// `most` rows and then of halves, so that a few statement texts serve every
// batch and each stays prepared; `sql(n)` is the statement for n rows.
template <class Sql>
void send_in_batches(Connection& db, std::span<const Value> values, std::size_t columns,
                     std::size_t most, Sql sql) {
  for (std::size_t rows = most; rows > 0; rows /= 2) {
    while (values.size() >= rows * columns) {
      db.execute(sql(rows), values.first(rows * columns));
      values = values.subspan(rows * columns);
    }
  }
}

}  // namespace

ResultWriter::ResultWriter(Connection& db, const Period& period, std::string_view table)
    : db_{db},
      period_{period},
      entries_{bulk_rows(db, table, find_table("liquidacion")->columns)},
      gather_stores_{db.dialect().batches_updates()} {}

void ResultWriter::add(const LoanResult& result) {
  try {
    for (const auto& store : result.call.stores) {
      const auto code =
          store.Empleado == result.loan.Empleado ? EmployeeCode::kKept : EmployeeCode::kWritten;
      if (gather_stores_ && code == EmployeeCode::kKept) {
        // A loan's later store replaces its earlier one.
        stores_.insert_or_assign(std::string{store.N_Prestamo.view()}, store);
        last_stored_ = loan_name(result.loan);
        if (first_stored_.empty()) first_stored_ = last_stored_;
      } else {
        db_.execute(msp_store_sql(code), msp_store_values(store, code));
        if (code == EmployeeCode::kWritten) rewrote_employee_codes_ = true;
      }
    }
  } catch (const DbError& e) {
    throw LiquidationError(
        fmt::format("loan {}: storing its record failed: {}", loan_name(result.loan), e.what()));
  }
  std::int64_t orden = 0;
  for (const auto& entry : result.entries) {
    if (entries_->rows() == 0) first_loan_ = &result.loan;
    last_loan_ = &result.loan;
    // In the columns' order: period, loan, order, employee, concept, amount.
    const std::array<Value, 6> row{period_.id,
                                   std::string{result.loan.N_Prestamo.view()},
                                   ++orden,
                                   std::string{result.loan.Empleado.view()},
                                   std::string{entry.concept_code()},
                                   entry.value()};
    try {
      entries_->add(row);
    } catch (const DbError& e) {
      throw LiquidationError(fmt::format("loan {}: its entry cannot be written: {}",
                                         loan_name(result.loan), e.what()));
    }
  }
}

void ResultWriter::flush() {
  flush_stores();
  if (entries_->rows() == 0) return;
  try {
    entries_->flush();
  } catch (const DbError& e) {
    throw LiquidationError(fmt::format("loans {} to {}: writing their entries failed: {}",
                                       loan_name(*first_loan_), loan_name(*last_loan_), e.what()));
  }
}

void ResultWriter::flush_stores() {
  if (stores_.empty()) return;
  std::vector<Value> values;
  for (const auto& [n_prestamo, store] : stores_) {
    auto one = msp_store_values(store, EmployeeCode::kKept);
    values.insert(values.end(), std::make_move_iterator(one.begin()),
                  std::make_move_iterator(one.end()));
  }
  try {
    send_in_batches(db_, values, values.size() / stores_.size(), kStoreBatch, store_sql);
  } catch (const DbError& e) {
    throw LiquidationError(fmt::format("loans {} to {}: storing their records failed: {}",
                                       first_stored_, last_stored_, e.what()));
  }
  stores_.clear();
  first_stored_.clear();
}

const std::string& ResultWriter::store_sql(std::size_t rows) {
  static const auto texts = [] {
    std::vector<std::string> all(kStoreBatch + 1);
    for (std::size_t n = 1; n <= kStoreBatch; n *= 2) all[n] = msp_store_batch_sql(n);
    return all;
  }();
  return texts[rows];
}

}  // namespace sqlhost
