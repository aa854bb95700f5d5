// SPDX-License-Identifier: Apache-2.0
#include "schedule/next_period.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "host/text.h"

namespace schedule {

namespace {

using namespace std::chrono;

// 31.12.9999: the last date a period holds, as the database's dates and
// the ledger's run out there.
const host::DaySerial kLastDate = host::to_serial(year{9999} / 12 / 31);

std::string_view trimmed(std::string_view text) { return host::trim_right(text); }

std::string iso(host::DaySerial serial) { return host::format_iso_date(serial); }

std::string described(const Period& period) {
  return fmt::format("period {} ({} to {})", trimmed(period.code), iso(period.record.F_Ini),
                     iso(period.record.F_Fin));
}

year_month_day civil_date(host::DaySerial serial) {
  const auto c = host::civil(serial);
  return year{c.year} / month{static_cast<unsigned>(c.month)} / day{static_cast<unsigned>(c.day)};
}

host::DaySerial end_of_month(const year_month_day& date) {
  return host::to_serial(year_month_day_last{date.year() / date.month() / last});
}

// The whole days of one period, as the period-day rule truncates TNM:Dias_P;
// 0 for a count below one day or that is not a number. Counts beyond the
// dates a period holds are held there: such a period is refused by its end.
std::int64_t whole_days(const PayrollType& type) {
  const double dias_p = type.record.Dias_P;
  // Both tests must come before the cast, because converting NaN or a double too large for the
  // integer type is undefined behaviour. A count of 15.9 becomes 15 and so makes a fortnightly
  // type.
  if (!std::isfinite(dias_p) || dias_p < 1) return 0;
  return dias_p >= double{kLastDate} ? std::int64_t{kLastDate} : static_cast<std::int64_t>(dias_p);
}

// The code after `latest`'s when that code shows a pattern, or nullopt. A
// code follows a pattern when it begins with its period's first day, as
// "YYYY-MM" or as "YYMMDD", and goes on with a suffix of its own: the next
// code is the next period's first day in the same form, with the same
// suffix. "YYYY-MM" names one period a month, so it is followed only on a
// monthly type whose latest period began on the 1st (one begun midway is not
// the month its code names), or on a fortnightly one whose suffix ends in
// the fortnight's number (1 the first half, 2 the second: "2024-02-Q2", then
// "2024-03-Q1").
std::optional<std::string> following_code(Cadence cadence, const Period& latest,
                                          host::DaySerial first_day) {
  const std::string_view code = trimmed(latest.code);
  const auto was = host::civil(latest.record.F_Ini);
  const auto next = host::civil(first_day);
  const auto half = [](const auto& c) { return c.day <= 15 ? '1' : '2'; };
  const auto year_month = fmt::format("{:04}-{:02}", was.year, was.month);
  if (code.starts_with(year_month)) {
    std::string suffix{code.substr(year_month.size())};
    if (cadence == Cadence::fortnightly) {
      if (suffix.empty() || suffix.back() != half(was)) return std::nullopt;
      suffix.back() = half(next);
    } else if (cadence != Cadence::monthly || was.day != 1) {
      return std::nullopt;
    }
    return fmt::format("{:04}-{:02}{}", next.year, next.month, suffix);
  }
  const auto day_form = fmt::format("{:02}{:02}{:02}", was.year % 100, was.month, was.day);
  if (code.starts_with(day_form)) {
    return fmt::format("{:02}{:02}{:02}{}", next.year % 100, next.month, next.day,
                       code.substr(day_form.size()));
  }
  return std::nullopt;
}

}  // namespace

Cadence cadence_of(const PayrollType& type) {
  const auto days = whole_days(type);
  if (days == 0) {
    throw PeriodError(fmt::format(
        "payroll type {}: its TNM:Dias_P {} counts no whole day, so its periods have no length",
        trimmed(type.code), type.record.Dias_P));
  }
  if (days == 30 || days == 31) return Cadence::monthly;
  if (days == 15) return Cadence::fortnightly;
  return Cadence::days;
}

// A monthly period is named by year and month, as in 2024-02-MEN; other cadences need the day too,
// so a first day of 2024-02-16 gives 240216 before the type's code. Throws through cadence_of if
// the type has no whole day.
std::string period_code(const PayrollType& type, host::DaySerial first_day) {
  const auto c = host::civil(first_day);
  if (cadence_of(type) == Cadence::monthly)
    return fmt::format("{:04}-{:02}-{}", c.year, c.month, trimmed(type.code));
  return fmt::format("{:02}{:02}{:02}-{}", c.year % 100, c.month, c.day, trimmed(type.code));
}

std::optional<Period> latest_period(const PayrollType& type, std::span<const Period> periods) {
  std::optional<Period> latest;
  for (const auto& p : periods) {
    if (trimmed(p.payroll_type) != trimmed(type.code)) continue;
    const auto later = [](const host::CprRecord& a, const host::CprRecord& b) {
      // The later end wins, and between equal ends the later start. The comparison is strict, so
      // of two periods with the same dates the first in the list is kept.
      return a.F_Fin != b.F_Fin ? a.F_Fin > b.F_Fin : a.F_Ini > b.F_Ini;
    };
    if (!latest || later(p.record, latest->record)) latest = p;
  }
  return latest;
}

std::string full_year_code(const Period& period) {
  const auto c = host::civil(period.record.F_Ini);
  const auto type = trimmed(period.payroll_type);
  const auto date = fmt::format("{:04}{:02}{:02}", c.year, c.month, c.day);
  return date.size() + 1 + type.size() <= kPeriodCodeChars ? fmt::format("{}-{}", date, type)
                                                           : fmt::format("{}{}", date, type);
}

void check_fits(const Period& candidate, std::span<const Period> existing) {
  for (const auto& p : existing) {
    if (trimmed(p.code) == trimmed(candidate.code)) {
      throw PeriodError(fmt::format("{}: the code {} is taken by {} of payroll type {}",
                                    described(candidate), trimmed(candidate.code), described(p),
                                    trimmed(p.payroll_type)));
    }
    const bool same_type = trimmed(p.payroll_type) == trimmed(candidate.payroll_type);
    // Both dates belong to the period, so two periods overlap when each starts no later than the
    // other ends: one ending on 1 February clashes with one starting that day, one ending on 31
    // January does not. Periods of other types may share days, but not a code.
    if (same_type && p.record.F_Ini <= candidate.record.F_Fin &&
        candidate.record.F_Ini <= p.record.F_Fin) {
      throw PeriodError(fmt::format("{}: it overlaps {} of the same payroll type {}",
                                    described(candidate), described(p),
                                    trimmed(candidate.payroll_type)));
    }
  }
}

Period next_period(const PayrollType& type, const Period& latest, std::span<const Period> existing,
                   std::optional<std::string_view> code) {
  const Cadence cadence = cadence_of(type);
  if (trimmed(latest.payroll_type) != trimmed(type.code)) {
    throw PeriodError(fmt::format("{} belongs to payroll type {}, not to {}", described(latest),
                                  trimmed(latest.payroll_type), trimmed(type.code)));
  }
  const auto& last_period = latest.record;
  if (!host::holds_date(last_period.F_Ini) || last_period.F_Fin < last_period.F_Ini ||
      last_period.F_Fin > kLastDate) {
    throw PeriodError(fmt::format("period {} of payroll type {} has no dates a period can follow",
                                  trimmed(latest.code), trimmed(type.code)));
  }

  // The day after the latest period, so no day is left out or counted twice.
  const std::int64_t first = std::int64_t{last_period.F_Fin} + 1;
  std::int64_t end = 0;
  if (first <= kLastDate) {
    const auto start = civil_date(static_cast<host::DaySerial>(first));
    switch (cadence) {
      case Cadence::monthly:
        end = end_of_month(start);
        break;
      case Cadence::fortnightly:
        end = start.day() <= day{15} ? host::to_serial(start.year() / start.month() / 15)
                                     : end_of_month(start);
        break;
      case Cadence::days:
        end = first + whole_days(type) - 1;
        break;
    }
  }
  if (first > kLastDate || end > kLastDate) {
    throw CalendarEndError(fmt::format(
        "payroll type {}: the period after {} would end after 9999-12-31, the last date a "
        "period holds",
        trimmed(type.code), described(latest)));
  }

  Period next{.code = {},
              .payroll_type = std::string{trimmed(type.code)},
              .record = {static_cast<host::DaySerial>(first), static_cast<host::DaySerial>(end)}};
  if (code) {
    if (code->empty() || code->size() > kPeriodCodeChars || code->front() == ' ' ||
        code->back() == ' ') {
      throw PeriodError(
          fmt::format("period code \"{}\": a code has 1 to {} characters and no blanks at its ends",
                      *code, kPeriodCodeChars));
    }
    next.code = std::string{*code};
  } else {
    next.code = following_code(cadence, latest, next.record.F_Ini)
                    .value_or(period_code(type, next.record.F_Ini));
    // A fortnight or a run of days is known by its "YYMMDD", which comes
    // again a century on: the period then takes its first day with the
    // whole year, so that it keeps a code of its own.
    const bool taken_by_its_type = std::ranges::any_of(existing, [&](const Period& p) {
      return trimmed(p.code) == trimmed(next.code) &&
             trimmed(p.payroll_type) == trimmed(next.payroll_type);
    });
    if (taken_by_its_type) next.code = full_year_code(next);
    if (next.code.size() > kPeriodCodeChars) {
      throw PeriodError(
          fmt::format("payroll type {}: the code made for the period from {} is {}, longer than {} "
                      "characters; name the period",
                      trimmed(type.code), iso(next.record.F_Ini), next.code, kPeriodCodeChars));
    }
  }
  check_fits(next, existing);
  return next;
}

}  // namespace schedule
