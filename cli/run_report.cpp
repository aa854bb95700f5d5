// SPDX-License-Identifier: Apache-2.0
#include "run_report.h"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <fmt/ranges.h>

#include <ostream>

#include "host/text.h"
#include "quoting.h"

namespace cli {

// Turns the callbacks of a running liquidation into output: entries go to the entry writer, trace
// lines to the trace file when there is one, warnings to the error stream. This callback has to
// come before the first finished loan, because it creates the writer that loan_done uses without a
// check. deliver_entries closes that writer at the end and returns empty if no run ever began. A
// trace fault is only warned about, and the entries go on. print_summary shares none of this state
// and works from the run's totals alone.
void LiquidationReport::started(std::size_t /*loans*/) {
  progress_.start();
  entries_.emplace(output_.open(), format_);
  entries_->begin();
  if (trace_ != nullptr) {
    trace_->open();
    if (!trace_->ok()) warn(trace_->warning());
  }
}

void LiquidationReport::committing() { interrupts_.committing(); }

// Entries are written before the trace, so a trace fault cannot cost the loan its entries. While
// the trace reports a fault, later loans pass it over and the warning is not repeated.
void LiquidationReport::loan_done(const sqlhost::LoanResult& result) {
  for (const auto& entry : result.entries) entries_->write(result.loan, entry);
  if (trace_ != nullptr && trace_->ok()) {
    trace_->write(result.call.trace);
    if (!trace_->ok()) warn(trace_->warning());
  }
  for (const auto& stop : result.call.ledger_stops) {
    // Only stops the loan went on past are warned about here.
    if (!stop.went_on) continue;
    warn(fmt::format("warning: loan {}/{}: {}\n  statement: {}",
                     host::trim_right(result.loan.Empleado),
                     host::trim_right(result.loan.N_Prestamo), stop.message, stop.statement));
  }
  hooks_.loan_done();
}

// The writer must finish before the output is delivered, or the entries would be put in place
// without their ending.
std::string LiquidationReport::deliver_entries() {
  if (!entries_) return {};
  entries_->finish();
  return output_.deliver();
}

// The progress line is cleared first, so that the warning does not run into it.
void LiquidationReport::warn(std::string_view warning) {
  progress_.clear();
  fmt::print(err_, "{}\n", warning);
}

void print_summary(const sqlhost::LiquidationSummary& s, bool trace_kept, bool dry_run,
                   double seconds, std::ostream& err) {
  // A dry run stores nothing: it says what a run would have stored.
  fmt::print(
      err, "period {}: {}, {} not due, {}{}, {} ({:.2f} s)\n", s.period,
      counted(s.loans, "loan", "loans"), s.not_due,
      // Loans that have ended are left out of the run; said only when some are.
      s.ended > 0 ? fmt::format("{} ended and left out, ", s.ended) : std::string{},
      counted(s.entries, "entry", "entries"),
      counted(s.stored, "installment", "installments") + (dry_run ? " would be stored" : " stored"),
      seconds);
  // A skipped loan's interest is added to its balance when the period is
  // closed; it gets no entry.
  for (const auto& [loan, reason] : s.skipped)
    fmt::print(err,
               "  loan {} skipped{}: no entry, its interest added to its balance at the close\n",
               loan, reason.empty() ? std::string{} : fmt::format(" ({})", reason));
  if (!s.concepts.empty()) {
    // The header uses the same widths as the rows below (8, 8 and 20); change them together or the
    // columns drift apart.
    fmt::print(err, "  {:<8} {:>8} {:>20}\n", "concept", "entries", "total");
    for (const auto& c : s.concepts) {
      fmt::print(err, "  {:<8} {:>8} {:>20.2f}\n", c.concept_code, c.entries, c.total);
      if (!c.concept_codes.empty())
        fmt::print(err,
                   "  warning: {} holds the entries of concepts {}, which share their first "
                   "four characters: an entry keeps no more, and cannot be told apart\n",
                   c.concept_code, fmt::join(c.concept_codes, ", "));
    }
  }
  if (s.ledger_errors > 0)
    fmt::print(err, "{} liquidated after a failed ledger statement\n",
               s.ledger_errors == 1 ? std::string{"1 loan was"}
                                    : fmt::format("{} loans were", s.ledger_errors));
  if (s.trace_lines > 0 && !trace_kept)
    fmt::print(err, "{} dropped; --trace FILE keeps them\n",
               s.trace_lines == 1 ? std::string{"1 trace line was"}
                                  : fmt::format("{} trace lines were", s.trace_lines));
  if (dry_run) fmt::print(err, "dry run: nothing was written\n");
}

}  // namespace cli
