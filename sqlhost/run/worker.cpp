// SPDX-License-Identifier: Apache-2.0
#include "worker.h"

#include <fmt/format.h>

#include <cmath>

#include "deduction/procedure.h"
#include "loan_name.h"
#include "posting/posting.h"
#include "posting_writer.h"
#include "result_writer.h"

namespace sqlhost {

Worker::Worker(const LiquidationOptions& options, std::string_view snapshot, const Period& period,
               host::ResultQueue& queue, StopPolicy& stop_policy)
    : period_{period},
      writes_{!options.dry_run},
      connection_{open_database(options.db, OpenMode::kExisting, options.statements)},
      host_{*connection_, period.payroll_type,
            [this, &stop_policy](const LedgerStop& stop) {
              // Reads current_ at the time of the stop, so run() must set it before the call.
              return stop_policy.answer(*current_, stop);
            },
            options.keep_trace} {
  connection_->begin_snapshot(snapshot);
  host_.attach(thread_, queue);
  thread_.CPR = period.cpr;
  thread_.TNM = period.tnm;
}

void Worker::run(LoanJob& job) noexcept {
  try {
    current_ = &job.result.loan;
    thread_.MSP = job.result.loan;
    // Settled in the period: the whole balance instead of the installment,
    // in the buffer only (the loan keeps its own installment).
    if (period_.settling.contains(host::trim_right(job.result.loan.N_Prestamo.view())))
      thread_.MSP.Cuota = posting::kSettlingInstallment;
    thread_.CMP = job.cmp;
    thread_.LIB = {};
    host_.begin_call();
    {
      const host::ThreadBinding binding{thread_};
      TAVEK();
    }
    job.result.entries = thread_.queue->take(&thread_);
    job.result.call = host_.take_call();
    // Skipped by the clerk: nothing is deducted in the period.
    if (period_.skipped.contains(host::trim_right(job.result.loan.N_Prestamo.view()))) {
      job.result.call.skipped = true;
      job.result.entries.clear();
    }
    job.result.call.not_due =
        thread_.call.finished && thread_.call.due_check == host::DueCheck::not_due;
    job.result.call.record = thread_.call;
    // The balance's row, stored or not, whether the call finished or not:
    // a close makes the row of a loan that books capital and has none.
    const auto stored =
        host_.stored_balance(job.result.loan.N_Prestamo.view(), job.cmp.Cpto_K.view());
    job.result.call.balance_stored = stored.has_value();
    if (thread_.call.finished) job.result.call.balance = stored.value_or(0);
    job.failure = thread_.failure;
    job.ended = thread_.ended_by_user;
    if (writes_ && !job.failure && !job.ended) prepare_rows(job, period_);
  } catch (...) {
    job.failure = std::current_exception();
    job.host_failed = true;
  }
}

void prepare_rows(LoanJob& job, const Period& period) {
  try {
    job.entry_rows = entry_rows(job.result, period);
  } catch (...) {
    job.entries_failure = std::current_exception();
  }
  // Tried even when the entry rows were refused, so each failure is kept on its own.
  try {
    job.posting_row = posting_row(job, period);
  } catch (...) {
    job.posting_failure = std::current_exception();
  }
}

namespace {

// An amount of the call's that is not finite, the loan unnamed; empty when
// there is none.
std::string not_finite(const LoanResult& result) {
  for (const auto& entry : result.entries) {
    if (!std::isfinite(entry.value()))
      return fmt::format("the procedure gave concept {} no finite amount", entry.concept_code());
  }
  for (const auto& store : result.call.stores) {
    if (!std::isfinite(store.Cuota)) return "the procedure stored no finite installment";
  }
  return {};
}

}  // namespace

void check_result(const LoanJob& job) {
  const auto& loan = job.result.loan;
  if (job.failure)
    throw LiquidationError(fmt::format("loan {}: the procedure failed: {}", loan_name(loan),
                                       host::describe_failure(job.failure)));
  if (job.ended) {
    const auto& stops = job.result.call.ledger_stops;
    throw LiquidationError(
        stops.empty() ? fmt::format("loan {}: the run was ended at a stop message", loan_name(loan))
                      : fmt::format("loan {}: {}\n  statement: {}", loan_name(loan),
                                    stops.back().message, stops.back().statement));
  }
  if (const auto why = not_finite(job.result); !why.empty())
    throw LiquidationError(fmt::format("loan {}: {}", loan_name(loan), why));
}

void keep_call_failure(LoanJob& job) {
  if (job.host_failed || job.ended) check_result(job);
  job.result.failure = job.failure ? host::describe_failure(job.failure) : not_finite(job.result);
}

}  // namespace sqlhost
