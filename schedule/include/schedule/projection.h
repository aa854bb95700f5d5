// SPDX-License-Identifier: Apache-2.0
// Where a loan is heading: the loan liquidated and posted period after
// period on an in-memory host, with nothing written anywhere, as the payroll
// would liquidate and close those periods. A projection of K periods gives
// the entries, balances and loan fields that K cycles of liquidating a
// period and posting it (posting::post) give from the same loan, class,
// payroll type, run parameters and ledger.
//
// Thread-safety: project() uses the caller's MemoryHost on the caller's
// thread. It binds a ThreadHost of its own to that thread while it runs and
// gives the thread back its previous binding when it returns. The results
// are plain values.
#pragma once

#include <set>
#include <span>
#include <string>
#include <vector>

#include "host/call_record.h"
#include "host/records.h"
#include "memhost/memory_host.h"
#include "posting/posting.h"
#include "schedule/next_period.h"

namespace schedule {

// The loan to project, as it stands now: its record as stored and its
// balance on the capital concept, its class and its payroll type.
struct LoanCase {
  posting::LoanState loan;
  host::CmpRecord loan_class;
  PayrollType payroll_type;
  // The periods the clerk skipped for the loan, by code: worked out as
  // usual, booking no entry, and posted with posting::post_skipped.
  std::set<std::string, std::less<>> skipped = {};
  // The period whose run settles the loan's whole balance; empty for none.
  std::string settle_in = {};
};

// The periods the loan goes through: first `upcoming`, the periods of its
// payroll type that exist and are still to be posted, in the order of their
// dates; then, as many as needed, each next_period() of the type after the
// latest period of the type in `upcoming` and `existing`, named by
// period_code(). `existing` is every period there is, of any type: made
// periods must fit among them (next_period's refusals apply, so a
// projection runs into the same refusal as adding those periods would).
struct Timeline {
  std::vector<Period> upcoming;
  std::vector<Period> existing;
};

// How far to project.
struct Horizon {
  int periods = 0;          // at most this many periods
  bool until_paid = false;  // stop early after the period that pays the loan off
};

// The limit of periods of a projection until the loan is paid, when none is
// given: 50 years of a monthly payroll (100 of a fortnightly one). A loan
// that the payroll never pays off (one with no capital concept, one whose
// installment does not cover its interest) stops there, not paid off.
inline constexpr int kUntilPaidLimit = 600;

// The days of periods in which a balance that does not fall, with interest
// that takes the whole installment, shows the loan is never paid off: four
// years, so that every length a period of the calendar can have (a February
// of 28 days, which bears the least interest, among them) has come and
// deducted no capital either.
inline constexpr int kNeverPaidDays = 4 * 365 + 1;

// One period of a projection.
struct ProjectedPeriod {
  Period period;
  host::CallRecord call;                 // what the period's call did
  std::vector<host::TabNEntry> entries;  // the entries it appended, in order
  posting::LoanState after;              // the loan once the period is posted
  bool skipped = false;  // skipped by the clerk: `call` as worked out, nothing booked

  // The amounts the call booked (0 for an entry not booked).
  double interest() const { return skipped ? 0.0 : call.interest.amount; }
  double capital() const { return skipped ? 0.0 : call.capital.amount; }
  double surcharge() const { return skipped ? 0.0 : call.surcharge.amount; }
  // What the period deducts from the employee's pay for the loan: interest,
  // capital and surcharge together; 0 in a period with nothing due.
  double due() const { return interest() + capital() + surcharge(); }
};

struct Projection {
  LoanCase start;                        // the loan as it stood before the first period
  std::vector<ProjectedPeriod> periods;  // in the order they were posted
  // The balance on the capital concept reached 0 or went below it (the
  // ledger's credits can overpay a loan; see posting::post).
  bool paid_off = false;
  // Why the projection ended before its horizon with the loan not paid off,
  // in words that name where; empty when it did not. See project().
  std::string stopped_early;
};

// A projection that cannot be made: a period that cannot be made (its
// PeriodError's text), or a call of the procedure that failed, named with
// its period and the procedure's own message.
class ProjectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Projects `loan` over `timeline` on `memory`, which holds the run
// parameters, the concept variables and the ledger the loan is liquidated
// with (left as they are; the balance of the loan's capital concept is set
// before each period, and the stored records, trace lines and statements the
// calls leave are appended to memory's lists).
//
// Each period: the loan buffers are positioned on the loan as posted so far,
// its class, the period and the payroll type; TAVEK is called; its entries
// are taken and the period is posted with posting::post. It stops after
// `horizon.periods` periods, or, with `horizon.until_paid`, after the period
// whose posting leaves the balance at 0 or below; a loan already paid off
// gives no periods then. A horizon of 0 periods or fewer gives none.
//
// It stops early, keeping the periods made and saying why in stopped_early:
// - at the end of the calendar, when the next period would end after
//   31.12.9999 (CalendarEndError): no payroll has a period after it;
// - with `horizon.until_paid`, when the loan is seen never to be paid off:
//   its balance has not fallen for kNeverPaidDays days of periods, in which
//   the interest of a period took at least its whole installment.
//
// Throws ProjectionError when an upcoming period is of another payroll type,
// ends before it begins or does not begin after the one before it ends, when
// a period cannot be made for another reason, or when a call fails; and
// std::invalid_argument or std::domain_error from posting::post.
Projection project(host::MemoryHost& memory, const LoanCase& loan, const Timeline& timeline,
                   const Horizon& horizon);

}  // namespace schedule
