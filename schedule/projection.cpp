/*
 * Carries a loan forward through its payroll periods in memory. For each period that PeriodSource
 * hands out, project() loads the current loan state into a thread host, calls TAVEK() and derives
 * the next state from the call record with posting::post(). That state feeds the following round,
 * so loading, calling, checking and posting must keep this order. Refused periods and failed calls
 * surface as ProjectionError.
 */
#include "schedule/projection.h"

#include <fmt/format.h>

#include <exception>

#include "deduction/procedure.h"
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
      // The first period has no predecessor, so only its own dates are tested, and the message
      // then names it twice.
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
  }

  Period next() {
    if (taken_ < upcoming_.size()) return upcoming_[taken_++];
    const auto latest = latest_period(type_, known_);
    if (!latest) {
      throw ProjectionError(fmt::format(
          "payroll type {} has no period to follow: a projection needs one of its periods",
          host::trim_right(type_.code)));
    }
    try {
      Period made = next_period(type_, *latest, known_);
      // Without this the next call would find the same latest period and make the same one again.
      known_.push_back(made);
      return made;
    } catch (const PeriodError& e) {
      throw ProjectionError(e.what());
    }
  }

 private:
  // This and upcoming_ refer to the caller's objects, which must outlive the source.
  const PayrollType& type_;
  const std::vector<Period>& upcoming_;
  std::size_t taken_ = 0;
  std::vector<Period> known_;
};

}  // namespace

Projection project(host::MemoryHost& memory, const LoanCase& loan, const Timeline& timeline,
                   const Horizon& horizon) {
  Projection projection{.start = loan, .periods = {}, .paid_off = loan.loan.balance <= 0};
  // Returns before the host is touched; paid_off already reflects the starting balance.
  if (horizon.periods <= 0 || (horizon.until_paid && projection.paid_off)) return projection;

  host::ResultQueue queue;
  host::ThreadHost thread;
  memory.attach(thread, queue);
  // TAVEK() takes no arguments and works on the bound host. Declared after thread, the binding is
  // released before thread is destroyed.
  const host::ThreadBinding binding{thread};
  const std::string loan_number{host::trim_right(loan.loan.record.N_Prestamo)};
  const std::string capital_concept{host::trim_right(loan.loan_class.Cpto_K)};

  PeriodSource periods{loan.payroll_type, timeline};
  posting::LoanState state = loan.loan;
  for (int n = 0; n < horizon.periods; ++n) {
    Period period = periods.next();
    thread.MSP = state.record;
    thread.CMP = loan.loan_class;
    thread.CPR = period.record;
    thread.TNM = loan.payroll_type.record;
    // Keeps the host's balance in step with the posted state; a loan without a capital concept has
    // no entry to set.
    if (!capital_concept.empty()) memory.balances[loan_number][capital_concept] = state.balance;

    TAVEK();
    // Both checks come before posting, so a call that did not complete never changes the state.
    if (thread.failure) {
      throw ProjectionError(fmt::format("loan {}, period {}: {}", loan_number,
                                        host::trim_right(period.code), error_text(thread.failure)));
    }
    if (thread.ended_by_user) {
      throw ProjectionError(fmt::format("loan {}, period {}: the liquidation was ended by the user",
                                        loan_number, host::trim_right(period.code)));
    }
    // The period is moved from here, so the messages above must read its code first.
    ProjectedPeriod projected{.period = std::move(period),
                              .call = thread.call,
                              .entries = queue.take(&thread),
                              .after = posting::post(state, thread.call)};
    // Copied before projected is moved into the list on the next line.
    state = projected.after;
    projection.periods.push_back(std::move(projected));
    // Reassigned each round, so the result describes the last period posted.
    projection.paid_off = state.balance <= 0;
    if (horizon.until_paid && projection.paid_off) break;
  }
  return projection;
}

}  // namespace schedule
