#include "result_writer.h"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cstdint>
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

ResultWriter::ResultWriter(Connection& db, std::string_view table, WriteLane& lane)
    : db_{db},
      lane_{lane},
      entries_{bulk_rows(db, table, find_table("liquidacion")->columns)},
      gather_stores_{db.dialect().batches_updates()} {}

void ResultWriter::add(LoanJob& job) {
  const auto& result = job.result;
  // The loan's row as the last store left it, or as the run read it.
  const host::MspRecord* row = &result.loan;
  for (const auto& store : result.call.stores) {
    const auto code =
        store.Empleado == result.loan.Empleado ? EmployeeCode::kKept : EmployeeCode::kWritten;
    if (gather_stores_ && code == EmployeeCode::kKept) {
      // A loan's later store replaces its earlier one.
      stores_.insert_or_assign(std::string{store.N_Prestamo.view()}, store);
      last_stored_ = loan_name(result.loan);
      if (first_stored_.empty()) first_stored_ = last_stored_;
    } else if (code == EmployeeCode::kKept && store.N_Prestamo == row->N_Prestamo) {
      store_changes(store, *row);
    } else {
      post_store(result.loan, std::string{msp_store_sql(code)}, msp_store_values(store, code));
      if (code == EmployeeCode::kWritten) rewrote_employee_codes_ = true;
    }
    row = &store;
  }
  if (job.entries_failure) std::rethrow_exception(job.entries_failure);
  if (job.entry_rows.empty()) return;
  loans_.add(result.loan, entries_->rows() == 0);
  entries_->add_checked(job.entry_rows);
}

void ResultWriter::post_store(const host::MspRecord& loan, std::string sql,
                              std::vector<Value> params) {
  const auto bytes = params.size() * sizeof(Value);
  wrote_loan_records_ = true;
  lane_.post(
      [&db = db_, name = loan_name(loan), sql = std::move(sql), params = std::move(params)] {
        try {
          db.execute(sql, params);
        } catch (const DbError& e) {
          throw LiquidationError(
              fmt::format("loan {}: storing its record failed: {}", name, e.what()));
        }
      },
      bytes);
}

std::vector<Value> entry_rows(const LoanResult& result, const Period& period) {
  const auto& columns = find_table("liquidacion")->columns;
  std::vector<Value> rows;
  rows.reserve(result.entries.size() * columns.size());
  std::int64_t orden = 0;
  for (const auto& entry : result.entries) {
    // In the columns' order: period, loan, order, employee, concept, amount.
    const auto row = rows.size();
    rows.emplace_back(period.id);
    rows.emplace_back(std::string{result.loan.N_Prestamo.view()});
    rows.emplace_back(++orden);
    rows.emplace_back(std::string{result.loan.Empleado.view()});
    rows.emplace_back(std::string{entry.concept_code()});
    rows.emplace_back(entry.value());
    try {
      check_row("liquidacion", columns, std::span{rows}.subspan(row));
    } catch (const DbError& e) {
      throw LiquidationError(fmt::format("loan {}: its entry cannot be written: {}",
                                         loan_name(result.loan), e.what()));
    }
  }
  return rows;
}

void ResultWriter::flush(bool lane_idle) {
  flush_stores();
  if (entries_->rows() > 0 && (lane_idle || entries_->worth_sending())) send_entries();
  loans_.settle();
}

void ResultWriter::flush_all() {
  flush_stores();
  if (entries_->rows() > 0) send_entries();
}

void ResultWriter::send_entries() {
  post_rows(lane_, *entries_, loans_.first(), loans_.last(), "entries");
}

// A store writes the loan's whole record; on SQLite each column written
// costs its check and its indexes again, changed or not, so only the
// fields that differ from the row as it stands go (none: no statement).
// The run read the row under its write lock, and only its own stores
// change it since.
void ResultWriter::store_changes(const host::MspRecord& store, const host::MspRecord& was) {
  static const auto columns = msp_store_columns(EmployeeCode::kKept);
  auto values = msp_store_values(store, EmployeeCode::kKept);
  const auto before = msp_store_values(was, EmployeeCode::kKept);
  // Amounts compare bit for bit: -0.0 is not 0 to a store.
  const auto same = [](const Value& a, const Value& b) {
    const auto* x = std::get_if<double>(&a);
    const auto* y = std::get_if<double>(&b);
    if (x != nullptr && y != nullptr)
      return std::bit_cast<std::uint64_t>(*x) == std::bit_cast<std::uint64_t>(*y);
    return a == b;
  };
  std::string changed(columns.size(), '0');
  std::vector<Value> params;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (same(values[c], before[c])) continue;
    changed[c] = '1';
    params.push_back(std::move(values[c]));
  }
  if (params.empty()) return;
  params.push_back(std::move(values.back()));  // the loan number
  auto sql = changes_sql_.find(changed);
  if (sql == changes_sql_.end()) {
    std::string sets;
    std::size_t number = 0;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (changed[c] == '0') continue;
      sets += fmt::format("{}{} = ${}", number == 0 ? "" : ", ", columns[c], number + 1);
      ++number;
    }
    sql = changes_sql_
              .emplace(changed,
                       fmt::format("UPDATE msp SET {} WHERE n_prestamo = ${}", sets, number + 1))
              .first;
  }
  post_store(store, sql->second, std::move(params));
}

void ResultWriter::flush_stores() {
  if (stores_.empty()) return;
  std::vector<Value> values;
  for (const auto& [n_prestamo, store] : stores_) {
    auto one = msp_store_values(store, EmployeeCode::kKept);
    values.insert(values.end(), std::make_move_iterator(one.begin()),
                  std::make_move_iterator(one.end()));
  }
  const auto columns = values.size() / stores_.size();
  const auto bytes = values.size() * sizeof(Value);
  wrote_loan_records_ = true;
  lane_.post(
      [&db = db_, values = std::move(values), columns, first = std::move(first_stored_),
       last = last_stored_] {
        try {
          send_in_batches(db, values, columns, kStoreBatch, store_sql);
        } catch (const DbError& e) {
          throw LiquidationError(fmt::format("loans {} to {}: storing their records failed: {}",
                                             first, last, e.what()));
        }
      },
      bytes);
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
