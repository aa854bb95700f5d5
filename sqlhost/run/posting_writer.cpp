// SPDX-License-Identifier: Apache-2.0
#include "posting_writer.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <span>

#include "host/record_fields.h"
#include "loan_name.h"
#include "period/run_digest.h"
#include "posting/posting.h"
#include "rows/bulk_rows.h"
#include "rows/multi_row.h"
#include "schema/field_values.h"
#include "sqlhost/liquidation.h"
#include "sqlhost/schema.h"

namespace sqlhost {

namespace {

const Table& posting_table() {
  static const Table& table = run_table("contabilizacion");
  return table;
}

// A loan's field into its row's digest, as to_value() would make it a value
// (a one-character code trimmed, a date NULL when it holds none), without
// making the value: once for each field of every loan a run posts.
template <std::size_t N>
void add_field(RowDigest& digest, const host::FixedText<N>& field) {
  digest.add_text(field.view());
}
void add_field(RowDigest& digest, const host::OneChar& field) {
  digest.add_text(host::trim_right(field.view()));
}
void add_field(RowDigest& digest, host::Real field) { digest.add_real(field); }
void add_field(RowDigest& digest, host::Long field) { digest.add_integer(field); }
template <class Serial>
void add_field(RowDigest& digest, host::DateField<Serial> field) {
  digest.add(date_value(field.serial));
}

}  // namespace

PostingWriter::PostingWriter(Connection& db, const Period& period, bool dry_run,
                             std::string_view table, WriteLane& lane)
    : db_{db}, period_{period}, dry_run_{dry_run}, lane_{lane} {
  if (dry_run_) return;
  // A block's postings go out at once, the fastest way the engine loads
  // rows, as its entries do.
  sink_ = bulk_rows(db_, table, posting_table().columns);
  const std::array<Value, 1> params{period_.id};
  db_.execute("DELETE FROM liquidacion_corrida WHERE periodo = $1", params);
}

void PostingWriter::add(LoanJob& job, const BlockReads* reads) {
  if (dry_run_) return;
  const auto& result = job.result;
  if (read_.ledger) {
    const auto ledger =
        reads ? reads->ledger_digest(result.loan.Empleado.view(), result.loan.N_Prestamo.view())
              : std::nullopt;
    if (ledger)
      read_.ledger->add(*ledger);
    else
      read_.ledger.reset();
  }
  read_.classes->insert(job.clase);
  if (job.posting_failure) std::rethrow_exception(job.posting_failure);
  loans_.add(result.loan, sink_->rows() == 0);
  sink_->add_checked(job.posting_row);
}

std::vector<Value> posting_row(const LoanJob& job, const Period& period) {
  const auto& result = job.result;
  // The loan as the run leaves it: with the installment it stored, if any.
  const posting::LoanState before{
      .record = result.call.stores.empty() ? result.loan : result.call.stores.back(),
      .balance = result.call.balance};
  posting::LoanState after;
  try {
    after = result.call.skipped ? posting::post_skipped(before, result.call.record)
                                : posting::post(before, result.call.record);
  } catch (const std::exception& e) {
    throw LiquidationError(fmt::format("loan {}: the period cannot be posted to it: {}",
                                       loan_name(result.loan), e.what()));
  }
  const auto capital = result.call.record.capital;
  // A skipped period books no entry, so its capital is not deducted.
  const double booked = capital.booked && !result.call.skipped ? capital.amount : 0.0;
  // O_SLDMSP reads a missing balance as 0; the close must know whether to
  // write the balance row or to make it. Only loans that book capital need
  // telling.
  const bool makes_balance = booked > 0 && !result.call.balance_stored;
  // The loan's row as the run leaves it, in the columns of msp, but for the
  // fields a close writes, kept one by one below.
  static const auto digested = [] {
    std::vector<bool> each;
    const host::MspRecord any{};
    host::visit_fields(
        any, [&](std::string_view field, const auto&) { each.push_back(!is_posted(field)); });
    return each;
  }();
  RowDigest huella;
  std::size_t at = 0;
  host::visit_fields(before.record, [&](std::string_view field, const auto& value) {
    if (digested[at++]) add_field(huella, value);
    if (field == "N_Prestamo") {
      huella.add_text(job.clase);
      huella.add_text(period.payroll_type);
    }
  });
  // The entries as the run writes them, so that a close posts only a
  // period whose entries are still those.
  static const auto entry_columns = find_table("liquidacion")->columns.size();
  std::uint64_t entries = 0;
  for (std::size_t row = 0; row < job.entry_rows.size(); row += entry_columns)
    entries += entry_hash(std::span{job.entry_rows}.subspan(row, entry_columns));
  // The columns of contabilizacion, in order.
  const auto& was = before.record;
  const auto& posted = after.record;
  std::vector<Value> row{period.id,
                         std::string{result.loan.N_Prestamo.view()},
                         huella.hex(),
                         std::string{host::trim_right(job.cmp.Cpto_K.view())},
                         std::int64_t{makes_balance ? 0 : 1},
                         before.balance,
                         booked,
                         after.balance,
                         date_value(was.F_Ult_Dscto),
                         date_value(was.F_Ult_Int),
                         std::int64_t{was.Per_I},
                         was.Cuota,
                         date_value(posted.F_Ult_Dscto),
                         date_value(posted.F_Ult_Int),
                         std::int64_t{posted.Per_I},
                         posted.Cuota,
                         digest_hex(entries)};
  try {
    check_row("contabilizacion", posting_table().columns, row);
  } catch (const DbError& e) {
    throw LiquidationError(fmt::format("loan {}: its posting cannot be written: {}",
                                       loan_name(result.loan), e.what()));
  }
  return row;
}

void PostingWriter::flush(bool lane_idle) {
  if (sink_ && sink_->rows() > 0 && (lane_idle || sink_->worth_sending())) send();
  loans_.settle();
}

void PostingWriter::send() { post_rows(lane_, *sink_, loans_.first(), loans_.last(), "postings"); }

void PostingWriter::finish(std::size_t loans, std::size_t entries) {
  if (dry_run_) return;
  if (sink_->rows() > 0) send();
  lane_.drain();
  std::vector<Value> values{period_.id, utc_now(), static_cast<std::int64_t>(loans),
                            static_cast<std::int64_t>(entries)};
  std::vector<std::string_view> names{"periodo", "liquidada", "prestamos", "asientos"};
  for (auto& digest : run_digests(db_, period_.id, period_.payroll_type, read_)) {
    names.push_back(digest.column);
    values.push_back(std::move(digest.value));
  }
  db_.execute(insert_rows_sql("liquidacion_corrida", names, 1), values);
}

}  // namespace sqlhost
