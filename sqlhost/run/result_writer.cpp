// SPDX-License-Identifier: Apache-2.0
#include "result_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <iterator>
#include <span>
#include <utility>

#include "engine/dialect.h"
#include "loan_name.h"
#include "rows/record_io.h"
#include "run/run_shape.h"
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

// The columns a store that keeps the employee code writes, but for the loan
// number, in their order.
const std::vector<std::string>& kept_columns() {
  static const auto columns = msp_store_columns(EmployeeCode::kKept);
  return columns;
}

// The values a gathered store gives: the fields marked '1' in `changed`,
// then its loan number.
std::size_t values_per_store(std::string_view changed) {
  return static_cast<std::size_t>(std::ranges::count(changed, '1')) + 1;
}

}  // namespace

ResultWriter::ResultWriter(Connection& db, std::string_view table, WriteLane& lane)
    : db_{db},
      lane_{lane},
      entries_{bulk_rows(db, table, find_table("liquidacion")->columns)},
      gather_stores_{db.dialect().batches_updates()} {}

void ResultWriter::add(LoanJob& job) {
  const auto& result = job.result;
  const auto& stores = result.call.stores;
  if (gather_stores_ && stores_in_place(result)) {
    // Only the last store counts: each writes the whole record.
    if (!stores.empty()) gather_store(stores.back(), result.loan);
  } else if (!stores.empty()) {
    // In the order the procedure stored them, after every store gathered
    // before, so that the last store of a row is the one that stays.
    flush_stores(true);
    // The loan's row as the last store left it, or as the run read it.
    const host::MspRecord* row = &result.loan;
    for (const auto& store : stores) {
      const auto code =
          store.Empleado == row->Empleado ? EmployeeCode::kKept : EmployeeCode::kWritten;
      if (code == EmployeeCode::kKept && store.N_Prestamo == row->N_Prestamo) {
        if (auto change = changes(store, *row); !change.params.empty())
          post_store(store, change_sql(change.changed), std::move(change.params));
      } else {
        post_store(result.loan, std::string{msp_store_sql(code)}, msp_store_values(store, code));
        if (code == EmployeeCode::kWritten) rewrote_employee_codes_ = true;
      }
      row = &store;
    }
  }
  if (job.entries_failure) std::rethrow_exception(job.entries_failure);
  if (job.entry_rows.empty()) return;
  loans_.add(result.loan, entries_->rows() == 0);
  entries_->add_checked(job.entry_rows);
}

bool ResultWriter::stores_in_place(const LoanResult& result) {
  for (const auto& store : result.call.stores) {
    if (store.Empleado != result.loan.Empleado || store.N_Prestamo != result.loan.N_Prestamo)
      return false;
  }
  return true;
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
  // Each statement of stores costs the server its set-up and its checks
  // once, whatever its rows: gathered over blocks, they go in full batches
  // only, even to an idle lane (flush_all() sends the rest).
  if (gathered_stores() >= kStoreBatch) flush_stores(false);
  if (entries_->rows() > 0 && (lane_idle || entries_->worth_sending())) send_entries();
  loans_.settle();
}

void ResultWriter::flush_all() {
  flush_stores(true);
  if (entries_->rows() > 0) send_entries();
}

void ResultWriter::send_entries() {
  post_rows(lane_, *entries_, loans_.first(), loans_.last(), "entries");
}

// A store writes the loan's whole record; only the fields that differ from
// the row as it stands go (none: no statement). On SQLite each column
// written costs its check and its indexes again, changed or not; on
// PostgreSQL each value is a parameter the server parses. The run read the
// row under its write lock, and only its own stores change it since.
ResultWriter::Change ResultWriter::changes(const host::MspRecord& store,
                                           const host::MspRecord& was) {
  const auto& columns = kept_columns();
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
  Change change{.changed = std::string(columns.size(), '0'), .params = {}};
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (same(values[c], before[c])) continue;
    change.changed[c] = '1';
    change.params.push_back(std::move(values[c]));
  }
  if (!change.params.empty()) change.params.push_back(std::move(values.back()));  // loan number
  return change;
}

const std::string& ResultWriter::change_sql(const std::string& changed) {
  const auto& columns = kept_columns();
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
  return sql->second;
}

void ResultWriter::gather_store(const host::MspRecord& store, const host::MspRecord& was) {
  auto change = changes(store, was);
  if (change.params.empty()) return;
  auto& gathered = stores_[change.changed];
  gathered.insert(gathered.end(), std::make_move_iterator(change.params.begin()),
                  std::make_move_iterator(change.params.end()));
  last_stored_ = loan_name(store);
  if (first_stored_.empty()) first_stored_ = last_stored_;
}

void ResultWriter::flush_stores(bool all) {
  // The stores that changed the same fields go together, in statements of
  // kStoreBatch loans; the rest wait for more unless `all`, when they go
  // in statements of halves of that.
  struct Batch {
    std::shared_ptr<const BatchTexts> texts;
    std::size_t columns;
    std::vector<Value> values;
  };
  std::vector<Batch> batches;
  std::size_t bytes = 0;
  for (auto gathered = stores_.begin(); gathered != stores_.end();) {
    auto& [changed, values] = *gathered;
    const auto columns = values_per_store(changed);
    const auto rows = values.size() / columns;
    const auto sent = all ? rows : rows / kStoreBatch * kStoreBatch;
    if (sent == 0) {
      ++gathered;
      continue;
    }
    const auto end = values.begin() + static_cast<std::ptrdiff_t>(sent * columns);
    std::vector<Value> going{std::make_move_iterator(values.begin()), std::make_move_iterator(end)};
    values.erase(values.begin(), end);
    bytes += going.size() * sizeof(Value);
    batches.push_back({batch_texts(changed), columns, std::move(going)});
    gathered = values.empty() ? stores_.erase(gathered) : std::next(gathered);
  }
  if (batches.empty()) return;
  wrote_loan_records_ = true;
  // The loans named span those sent, and those left to wait with them.
  lane_.post(
      [&db = db_, batches = std::move(batches), first = first_stored_, last = last_stored_] {
        try {
          for (const auto& batch : batches)
            send_in_batches(
                db, batch.values, batch.columns, kStoreBatch,
                [&](std::size_t rows) -> const std::string& { return (*batch.texts)[rows]; });
        } catch (const DbError& e) {
          throw LiquidationError(fmt::format("loans {} to {}: storing their records failed: {}",
                                             first, last, e.what()));
        }
      },
      bytes);
  if (stores_.empty()) first_stored_.clear();
}

std::size_t ResultWriter::gathered_stores() const {
  std::size_t loans = 0;
  for (const auto& [changed, values] : stores_) loans += values.size() / values_per_store(changed);
  return loans;
}

std::shared_ptr<const ResultWriter::BatchTexts> ResultWriter::batch_texts(
    const std::string& changed) {
  auto& texts = batch_sql_[changed];
  if (!texts) {
    auto all = std::make_shared<BatchTexts>(kStoreBatch + 1);
    for (std::size_t n = 1; n <= kStoreBatch; n *= 2) (*all)[n] = msp_store_batch_sql(n, changed);
    texts = std::move(all);
  }
  return texts;
}

}  // namespace sqlhost
