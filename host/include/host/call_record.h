// SPDX-License-Identifier: Apache-2.0
// What one call of the procedure did for its loan, beside the entries it
// appended: which entry is the interest, the capital and the surcharge,
// whether the installment was due, how far interest was charged, and which
// loan fields it filled in the buffer without storing them. It is what a
// payroll engine needs to post the period once its payroll is final (see
// posting/posting.h), without reading concept codes back from the entries:
// an entry carries only the first 4 characters of its code, and two concepts
// of a class may share them.
//
// Lifetime: each call of TAVEK clears the record of the ThreadHost it runs on
// as it begins and fills it as it goes. It is valid from the call's return
// until the next call on that ThreadHost, and only when `finished` is set: a
// call that failed (ThreadHost::failure) or that the user ended
// (ThreadHost::ended_by_user) leaves `finished` false and the rest partial.
//
// Cost: clearing and filling it is a few stores per call, next to the
// call's own arithmetic.
//
// Thread-safety: a plain value inside the ThreadHost, written only by the
// calls made on that ThreadHost's thread; like the record buffers, it belongs
// to that thread.
#pragma once

#include <cstdint>
#include <optional>

#include "host/day_serial.h"

namespace host {

// One of the three entries a call may append. `position` counts only this
// call's entries, in the order it appended them: a host that takes them with
// ResultQueue::take(&thread) after the call finds this one at that index,
// whatever other threads appended meanwhile.
struct BookedEntry {
  bool booked = false;        // the call appended this entry
  std::uint8_t position = 0;  // its place among the entries this call appended: 0, 1 or 2
  double amount = 0;          // the amount appended, always greater than 0; 0 when not booked

  friend bool operator==(const BookedEntry&, const BookedEntry&) = default;
};

// How the due-installment check went.
enum class DueCheck : std::uint8_t {
  off,      // switched off: the installment is deducted in every period
  due,      // run: an installment falls due in the period
  not_due,  // run: nothing falls due, and the call booked nothing
};

// How the interest step went.
enum class InterestStep : std::uint8_t {
  skipped,  // not run: no interest concept, a pay code other than "A" or "V", or no installment due
  normal,   // normal mode: interest for the days of the payroll period
  days,     // day mode: interest charged up to the cut-off date
  days_not_due,  // day mode: the loan's interest period had not run out, no interest
};

struct CallRecord {
  // Set when the call ran to one of its two ends (its due check's early end
  // included); the fields below are valid only then.
  bool finished = false;

  // The entries the call appended, in order: interest, capital, surcharge.
  std::uint8_t entries = 0;
  BookedEntry interest;
  BookedEntry capital;
  BookedEntry surcharge;

  DueCheck due_check = DueCheck::off;
  // The next deduction date the due check reached (MSP:F_Ult_Dscto plus
  // MSP:Amortizacion in the loan's calendar): the date of the installment
  // deducted when due. 0 when the check was off, or when the loan had no date
  // to count from.
  DaySerial next_deduction = 0;

  InterestStep interest_step = InterestStep::skipped;
  // The last day interest was charged for: the cut-off date in the day mode,
  // the period's last day (CPR:F_Fin) in the normal mode; 0 when no interest
  // was charged (InterestStep::skipped or days_not_due).
  DaySerial interest_to = 0;

  // Loan fields the call filled in the loan buffer only, with the value each
  // took; empty when the call left the field as loaded. The loan record
  // stored by the call does not hold them.
  struct BufferOnly {
    std::optional<DaySerial> F_Ult_Dscto;  // from MSP:F_Prestamo, by the due check
    std::optional<DaySerial> F_Ult_Int;    // from MSP:F_Prestamo, by the day-mode interest
    std::optional<std::int32_t> Per_I;     // the period's days, by the day-mode interest

    friend bool operator==(const BufferOnly&, const BufferOnly&) = default;
  } buffer_only;

  // The installment MSP:Cuota the call computed and stored with the loan
  // record; empty when the loan already had one.
  std::optional<double> stored_installment;

  friend bool operator==(const CallRecord&, const CallRecord&) = default;
};

// How an interest step found its rate for the period (MSP:TipInt).
enum class RateRule : std::uint8_t {
  simple,      // any other type: the yearly rate for the days of interest in the interest year
  compound,    // "A": the yearly rate compounded over sub-periods
  per_period,  // "E": the loan's rate per period as it stands
};

// The figures each step of one call worked with, as the step computed them:
// what an account of the loan shows, step by step (explain/explain.h),
// beside the call record and the loan buffer as the call left them. Loan
// fields the call does not change are not repeated here.
//
// Lifetime: as the CallRecord's. Each call clears it as it begins; a
// group is filled only by a step that ran (see the CallRecord's fields), the
// others keep their zeros.
//
// Cost: plain stores of numbers the steps hold anyway, whether or not
// anyone reads them.
//
// Thread-safety: as the CallRecord's.
struct CallFigures {
  // The installment of a loan that had none (CallRecord::stored_installment).
  struct Installment {
    double count = 0;                  // (term - grace) / interval; 0 is then taken as 1
    std::int32_t interest_period = 0;  // days of an interest period, as the loan held them
    double year_days = 0;              // days of the interest year: 365 for calendar J, else 360
    double rate = 0;                   // rate per interest period, to 8 decimals
    double factor = 0;                 // installment per unit financed, to 8 decimals
    double at_loan_date = 0;           // the ledger's movements brought to the loan date
    double financed = 0;               // the loan's value less those movements
  } installment;

  // The due check, when it ran (CallRecord::due_check).
  struct Due {
    // The period's last day, in February counted to the 30th, as the check
    // compared the next deduction date with it; 0 when it holds no date.
    DaySerial limit = 0;
    // Installment intervals run since the last deduction, as the call counts
    // them: 1 unless overdue ones are counted and more than one has run.
    std::int32_t intervals = 0;
  } due;

  // The interest step. `installment` and `amount` are set for every loan
  // found due, the rest only when the step ran (CallRecord::interest_step).
  struct Interest {
    double installment = 0;  // the installment of the period, as the step began
    double balance = 0;      // the balance bearing interest: the balance less the exempt part
    // Normal and day mode, when interest was due:
    RateRule rate_rule = RateRule::simple;
    std::int32_t sub_periods = 0;  // of a compound rate, as the rule took them
    double days = 0;               // days of interest
    double year_days = 0;          // days of the interest year
    double rate = 0;               // rate for the period
    // Normal mode only:
    std::int32_t period_days = 0;   // the period's days that count, before calendar C's rule
    double computed = 0;            // the interest at the rate, rounded, before the floor at 0
    double floored = 0;             // after the floor at 0
    double installment_capped = 0;  // the installment, no more than the balance plus interest
    // Day mode, interest not yet due: days added to the period's end in February.
    std::int32_t allowance = 0;
    // The interest the step left, pay code V's reduction included; appended
    // when above 0.
    double amount = 0;
  } interest;

  // The capital step, when the loan class has a capital concept.
  struct Capital {
    double installment = 0;  // the installment as the interest step left it
    double part = 0;         // that installment less the interest
    double balance = 0;      // the balance the capital's cap compares with
    double movements = 0;    // plain sum of the loan's ledger movements
  } capital;

  // The surcharge step, when the loan's value is above its class's limit.
  struct Surcharge {
    std::int32_t days = 0;  // the period's days that count, no more than the payroll type's
  } surcharge;
};

}  // namespace host
