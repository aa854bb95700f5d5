// SPDX-License-Identifier: Apache-2.0
// The payroll periods of a payroll type, one after another: the period that
// follows the type's latest one, with its dates and its code. Pure rules,
// with no storage in them; adding the period to a database is the caller's.
//
// How a payroll type's periods run is told by TNM:Dias_P, the days of one of
// its periods, taken as whole days (truncated toward zero, as the period-day
// rule of the procedure takes it):
// - 30 or 31 days: a monthly payroll. Its periods are calendar months, of
//   28 to 31 days; Dias_P 30 is the commercial month the procedure counts.
// - 15 days: a fortnightly payroll. Its periods are the 1st to the 15th and
//   the 16th to the last day of each month (13 to 16 days).
// - any other whole number of days from 1 up: periods of exactly that many
//   days, one after another (7 a weekly payroll, 14 a two-weekly one, 28 a
//   four-weekly one, which is not a calendar month).
// - below 1 day, or not a number: no period can be counted; refused.
// The demo's payroll types are "MEN" (Dias_P 30) and "QUI" (Dias_P 15).
//
// The next period begins the day after the latest period ends, so periods of
// a type never leave a day out nor count one twice. A monthly or fortnightly
// period ends at the next end of a month or of a fortnight: a latest period
// that ended in the middle of a month is followed by the rest of that month
// (or fortnight), and from there on the periods follow the calendar.
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/records.h"

namespace schedule {

// Characters of a period code (cpr.periodo) and of a payroll type code
// (tnm.tipo_nomina), as the reference schema holds them.
inline constexpr std::size_t kPeriodCodeChars = 12;
inline constexpr std::size_t kPayrollTypeCodeChars = 4;

// A payroll type: its code and its TNM record.
struct PayrollType {
  std::string code;  // tnm.tipo_nomina, trailing blanks not significant
  host::TnmRecord record;

  friend bool operator==(const PayrollType&, const PayrollType&) = default;
};

// A payroll period: its code, the payroll type it belongs to, and its CPR
// record (first and last day, both counted).
struct Period {
  std::string code;          // cpr.periodo
  std::string payroll_type;  // cpr.tipo_nomina
  host::CprRecord record;

  friend bool operator==(const Period&, const Period&) = default;
};

// How the periods of a payroll type run (see the top of this file).
enum class Cadence { monthly, fortnightly, days };

// The cadence of `type`; throws PeriodError when its TNM:Dias_P counts no
// whole day.
Cadence cadence_of(const PayrollType& type);

// A period that cannot be added; what() says why, naming the payroll type,
// the periods and the dates concerned.
class PeriodError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The period would end after 31.12.9999, the last date a period holds: the
// payroll type has no period after the one named in what().
class CalendarEndError : public PeriodError {
 public:
  using PeriodError::PeriodError;
};

// The code of a period made from its first day and its payroll type (the
// type's code, trailing blanks removed):
// - monthly types "YYYY-MM-TYPE", as the demo's "2024-02-MEN";
// - every other type "YYMMDD-TYPE", from the period's first day, as
//   "240316-QUI": a fortnight or a run of days is known by where it starts.
// Both fit the 12 characters of a period code for a type code of up to 4.
std::string period_code(const PayrollType& type, host::DaySerial first_day);

// The period of `type` after its latest one, `latest` (a period of that type:
// its dates are what counts). It is named `code` when one is given, otherwise
// after the latest's code, when that code shows a pattern: the latest's first
// day as "YYYY-MM" or "YYMMDD" and a suffix; the next code is the next
// period's first day in the same form with the same suffix. "YYYY-MM" is
// followed on a monthly type whose latest period began on the 1st, and on a
// fortnightly one whose suffix ends in
// the fortnight's number, 1 or 2 ("2024-02-Q2", then "2024-03-Q1"). A code
// with no such pattern is followed by period_code(). The result is then checked against `existing`
// with check_fits(); a made code that a period of the type has already
// becomes full_year_code(). Throws PeriodError when:
// - the type's TNM:Dias_P counts no whole day;
// - `latest` does not belong to `type`, or its dates are not a period (no
//   date, or the last day before the first);
// - the period would end after 31.12.9999, the last date a period holds
//   (CalendarEndError);
// - `code` is empty, longer than kPeriodCodeChars, or has blanks at its ends;
// - check_fits() refuses it.
Period next_period(const PayrollType& type, const Period& latest, std::span<const Period> existing,
                   std::optional<std::string_view> code = std::nullopt);

// The latest period of `type` among `periods` (of any types): the one that
// ends last; of two that end on the same day, the one that begins last.
// nullopt when the type has none.
std::optional<Period> latest_period(const PayrollType& type, std::span<const Period> periods);

// The code of a period by its first day with the whole year and its payroll
// type, in 12 characters: "YYYYMMDD-TYP", or "YYYYMMDDTYPE" for a type code
// of 4 characters. A period whose code made by "YYMMDD" a period of its type
// has already (a century before) takes this one.
std::string full_year_code(const Period& period);

// Refuses (throws PeriodError) a `candidate` period whose code another period
// of `existing` already has, or whose days overlap those of a period of the
// same payroll type in `existing`. Periods of other types may share days with
// it: a monthly and a fortnightly payroll run side by side. Codes compare
// with trailing blanks ignored, as the database compares them.
void check_fits(const Period& candidate, std::span<const Period> existing);

}  // namespace schedule
