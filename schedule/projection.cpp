// SPDX-License-Identifier: Apache-2.0
#include "schedule/projection.h"

#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>

#include "deduction/procedure.h"
#include "host/day_serial.h"
#include "host/text.h"

namespace schedule {

namespace {

// Rethrowing is the way to read the text held by an exception_ptr; the pointer must not be null.
std::string error_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown error";
  }
}

// The periods of a projection in turn: the upcoming ones, then each made
// after the latest there is.
class PeriodSource {
 public:
  PeriodSource(const PayrollType& type, const Timeline& timeline)
      : type_(type), upcoming_(timeline.upcoming), known_(timeline.existing) {
    // The loan goes through its payroll's periods one after another: a
    // period of another payroll, or one that does not begin after the one
    // before it ends, would post a period twice or out of turn.
    for (std::size_t n = 0; n < upcoming_.size(); ++n) {
      const auto& p = upcoming_[n];
      if (host::trim_right(p.payroll_type) != host::trim_right(type.code)) {
        throw ProjectionError(
            fmt::format("period {} belongs to payroll type {}, not to {}", host::trim_right(p.code),
                        host::trim_right(p.payroll_type), host::trim_right(type.code)));
      }
      if (p.record.F_Fin < p.record.F_Ini ||
          (n > 0 && p.record.F_Ini <= upcoming_[n - 1].record.F_Fin)) {
        throw ProjectionError(fmt::format(
            "period {} does not begin after period {} ends: the periods to project go in the "
            "order of their dates, with no day in two of them",
            host::trim_right(p.code),
            n > 0 ? host::trim_right(upcoming_[n - 1].code) : host::trim_right(p.code)));
      }
    }
    known_.insert(known_.end(), timeline.upcoming.begin(), timeline.upcoming.end());
    for (const auto& p : known_)
      if (host::trim_right(p.payroll_type) == host::trim_right(type.code))
        own_codes_.emplace(host::trim_right(p.code));
  }

  // The next period; throws CalendarEndError when there is none, and
  // ProjectionError when it cannot be made.
  Period next() {
    if (taken_ < upcoming_.size()) return upcoming_[taken_++];
    if (!latest_) latest_ = latest_period(type_, known_);
    if (!latest_) {
      throw ProjectionError(fmt::format(
          "payroll type {} has no period to follow: a projection needs one of its periods",
          host::trim_right(type_.code)));
    }
    try {
      // A fortnight or a run of days is known by its "YYMMDD": a century on,
      // that code comes again. The later period then takes its first day
      // with the whole year ("21240101-QUI", "21240101CASE" for a type of 4
      // characters), still 12 characters, so that every period of a long
      // projection keeps a code of its own; the codes of the first century
      // are those the payroll makes.
      Period made = next_period(type_, *latest_, {});
      if (own_codes_.contains(std::string{host::trim_right(made.code)}))
        made.code = full_year_code(made);
      // Checked against the periods there are, not against the ones made
      // before it: those come one after another, so none overlaps it, and
      // their codes differ. A check against all of them would make a long
      // projection take time by the square of its periods.
      check_fits(made, known_);
      own_codes_.emplace(host::trim_right(made.code));
      latest_ = made;
      return made;
    } catch (const CalendarEndError&) {
      throw;
    } catch (const PeriodError& e) {
      throw ProjectionError(e.what());
    }
  }

 private:
  const PayrollType& type_;
  const std::vector<Period>& upcoming_;
  std::size_t taken_ = 0;
  std::vector<Period> known_;     // the upcoming periods and those there are
  std::optional<Period> latest_;  // of the type, once periods are made
  // The codes of the type's periods, known and made, trailing blanks dropped.
  std::unordered_set<std::string> own_codes_;
};

// Periods in a row whose postings left the balance where it was.
struct Stall {
  bool running = false;            // whether the balance has stood since a period
  std::size_t first = 0;           // the first of them, in the projection
  std::int64_t days = 0;           // the days of those periods, a gap between them not counted
  bool installment_taken = false;  // the interest of one took the whole installment
};

}  // namespace

Projection project(host::MemoryHost& memory, const LoanCase& loan, const Timeline& timeline,
                   const Horizon& horizon) {
  Projection projection{
      .start = loan, .periods = {}, .paid_off = loan.loan.balance <= 0, .stopped_early = {}};
  if (horizon.periods <= 0 || (horizon.until_paid && projection.paid_off)) return projection;

  host::ResultQueue queue;
  host::ThreadHost thread;
  memory.attach(thread, queue);
  const host::ThreadBinding binding{thread};
  const std::string loan_number{host::trim_right(loan.loan.record.N_Prestamo)};
  const std::string capital_concept{host::trim_right(loan.loan_class.Cpto_K)};

  PeriodSource periods{loan.payroll_type, timeline};
  posting::LoanState state = loan.loan;
  Stall stall;
  for (int n = 0; n < horizon.periods; ++n) {
    std::optional<Period> next;
    try {
      next = periods.next();
    } catch (const CalendarEndError& e) {
      projection.stopped_early = fmt::format("the schedule stops after {} of the {} periods: {}", n,
                                             horizon.periods, e.what());
      break;
    }
    Period& period = *next;
    thread.MSP = state.record;
    // Settled in the period: the whole balance instead of the installment,
    // in the buffer only, as the run gives it.
    if (!loan.settle_in.empty() && host::trim_right(period.code) == loan.settle_in)
      thread.MSP.Cuota = posting::kSettlingInstallment;
    thread.CMP = loan.loan_class;
    thread.CPR = period.record;
    thread.TNM = loan.payroll_type.record;
    if (!capital_concept.empty()) memory.balances[loan_number][capital_concept] = state.balance;

    TAVEK();
    if (thread.failure) {
      throw ProjectionError(fmt::format("loan {}, period {}: {}", loan_number,
                                        host::trim_right(period.code), error_text(thread.failure)));
    }
    if (thread.ended_by_user) {
      throw ProjectionError(fmt::format("loan {}, period {}: the liquidation was ended by the user",
                                        loan_number, host::trim_right(period.code)));
    }
    // A period the clerk skipped books nothing, and its close adds the
    // interest worked out to the balance.
    const bool skipped = loan.skipped.contains(host::trim_right(period.code));
    auto entries = queue.take(&thread);
    if (skipped) entries.clear();
    ProjectedPeriod projected{.period = std::move(period),
                              .call = thread.call,
                              .entries = std::move(entries),
                              .after = skipped ? posting::post_skipped(state, thread.call)
                                               : posting::post(state, thread.call),
                              .skipped = skipped};
    const bool fell = projected.after.balance < state.balance;
    const double installment = thread.MSP.Cuota;
    const bool installment_taken = thread.call.interest.booked && installment > 0 &&
                                   thread.call.interest.amount >= installment;
    state = projected.after;
    projection.periods.push_back(std::move(projected));
    projection.paid_off = state.balance <= 0;
    if (horizon.until_paid && projection.paid_off) break;

    if (!horizon.until_paid || fell) {
      stall = {};
      continue;
    }
    if (!stall.running) stall = {.running = true, .first = projection.periods.size() - 1};
    stall.installment_taken = stall.installment_taken || installment_taken;
    const auto& from = projection.periods[stall.first].period;
    const auto& to = projection.periods.back().period;
    stall.days += std::int64_t{to.record.F_Fin} - to.record.F_Ini + 1;
    if (stall.installment_taken && stall.days >= kNeverPaidDays) {
      projection.stopped_early = fmt::format(
          "its balance stays at {} through the {} periods from {} to {} ({} to {}), in which "
          "the interest of a period takes the whole installment {}: as it stands the payroll "
          "never pays it off, and the schedule stops there",
          state.balance, projection.periods.size() - stall.first, host::trim_right(from.code),
          host::trim_right(to.code), host::format_iso_date(from.record.F_Ini),
          host::format_iso_date(to.record.F_Fin), installment);
      break;
    }
  }
  return projection;
}

}  // namespace schedule
