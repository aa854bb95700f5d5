// SPDX-License-Identifier: Apache-2.0
#include "sqlhost/journal.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <cmath>
#include <tuple>
#include <utility>

#include "host/records.h"
#include "host/text.h"
#include "posting/posting.h"
#include "review/entry_pages.h"
#include "schema/field_values.h"
#include "sqlhost/schema.h"

namespace sqlhost {

namespace {

// a + b, refused where a period's sums leave the 64 bits of a count of
// cents (some 9 x 10^16 a period): no total wraps round.
std::int64_t plus(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum))
    throw std::domain_error("the period's amounts are too large to be summed to the cent");
  return sum;
}

// An amount split at the cent: whole cents, and the rest in 10^-10 of a
// cent, both of the amount's sign. Sums of them are exact.
struct Split {
  std::int64_t cents = 0;
  std::int64_t rest = 0;

  static constexpr std::int64_t kRestUnit = 10'000'000'000;

  void add(const Split& other) {
    cents = plus(cents, other.cents);
    rest += other.rest;
    const auto carry = rest / kRestUnit;
    cents = plus(cents, carry);
    rest -= carry * kRestUnit;
  }
  // To the cent, halves away from zero.
  std::int64_t rounded() const {
    auto whole = cents;
    auto part = rest;
    if (whole > 0 && part < 0) {
      whole -= 1;
      part += kRestUnit;
    } else if (whole < 0 && part > 0) {
      whole += 1;
      part -= kRestUnit;
    }
    if (part >= kRestUnit / 2) return whole + 1;
    if (part <= -kRestUnit / 2) return whole - 1;
    return whole;
  }
};

Split split(double amount) {
  // Beyond 10^15 a stored amount holds no cents; the journal refuses it
  // rather than book a guess.
  if (!std::isfinite(amount) || std::fabs(amount) >= 1e15)
    throw std::domain_error(fmt::format("the amount {} cannot be booked to the cent", amount));
  // The shortest decimal of the amount: its digits and where its point is.
  const auto text = fmt::format("{}", std::fabs(amount));
  std::string digits;
  std::ptrdiff_t point = -1;
  int exponent = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c == '.') {
      point = std::ssize(digits);
    } else if (c == 'e' || c == 'E') {
      exponent = std::stoi(text.substr(i + 1));
      break;
    }
  }
  if (point < 0) point = std::ssize(digits);
  point += exponent;  // the amount is 0.DIGITS x 10^point
  const auto digit = [&](std::ptrdiff_t i) -> std::int64_t {
    return i >= 0 && i < std::ssize(digits) ? digits[static_cast<std::size_t>(i)] - '0' : 0;
  };
  Split s;
  for (std::ptrdiff_t i = 0; i < point + 2; ++i) s.cents = s.cents * 10 + digit(i);
  for (std::ptrdiff_t i = point + 2; i < point + 12; ++i) s.rest = s.rest * 10 + digit(i);
  if (amount < 0) {
    s.cents = -s.cents;
    s.rest = -s.rest;
  }
  return s;
}

// The codes of a class's concepts, by their entry codes.
struct ClassConcepts {
  std::string interest, capital, surcharge;

  EntryKind kind_of(std::string_view entry_code) const {
    if (entry_code.empty()) return EntryKind::kUnknown;
    if (entry_code == interest) return EntryKind::kInterest;
    if (entry_code == capital) return EntryKind::kCapital;
    if (entry_code == surcharge) return EntryKind::kSurcharge;
    return EntryKind::kUnknown;
  }
};

std::map<std::string, ClassConcepts, std::less<>> read_class_concepts(Connection& db) {
  std::map<std::string, ClassConcepts, std::less<>> classes;
  auto rows = db.query("SELECT clase, cpto_i, cpto_k, cpto_adic FROM cmp");
  while (rows->next()) {
    classes[rows->text(0)] = {.interest = std::string{entry_code(rows->text_view(1))},
                              .capital = std::string{entry_code(rows->text_view(2))},
                              .surcharge = std::string{entry_code(rows->text_view(3))}};
  }
  return classes;
}

EntryKind kind_of(const std::map<std::string, ClassConcepts, std::less<>>& classes,
                  const StoredEntry& entry) {
  const auto found = classes.find(entry.clase);
  return found == classes.end() ? EntryKind::kUnknown : found->second.kind_of(entry.concepto);
}

std::string period_date(Connection& db, std::string_view period) {
  // The day the period's payroll is paid is its last day: the schema keeps
  // no payroll date of its own.
  const auto heading = period_heading(db, period);
  if (!heading) throw UnknownPeriod(fmt::format("the period {:?} does not exist", period));
  return heading->to;
}

bool is_closed(Connection& db, std::string_view period) {
  const std::array<Value, 1> params{std::string{period}};
  return db.query("SELECT 1 FROM cierre WHERE periodo = $1", params)->next();
}

// The installment of the loan deducted in the period: how many installment
// intervals, in the loan's calendar, from its loan date to the installment
// the period's posting moves msp.f_ult_dscto to; and how many installments
// its term holds after its grace, a part of one counted as one.
struct Installments {
  std::optional<std::int64_t> n, of;
};

Installments installments(const Rows& rows, int at) {
  // Columns from `at`: f_ult_dscto once posted, f_prestamo, plazo, per_gr_k,
  // amortizacion, calendar.
  Installments result;
  if (rows.is_null(at + 4)) return result;  // the loan is gone
  host::MspRecord loan;
  loan.F_Prestamo = read_date(rows, at + 1);
  loan.Amortizacion = static_cast<host::Long>(rows.integer(at + 4));
  loan.Calendar = rows.text_view(at + 5);
  if (loan.Amortizacion <= 0) return result;
  const std::int64_t payable = rows.integer(at + 2) - rows.integer(at + 3);
  if (payable > 0) result.of = (payable + loan.Amortizacion - 1) / loan.Amortizacion;
  const auto deducted = rows.is_null(at) ? host::DaySerial{0} : read_date(rows, at);
  if (!host::holds_date(deducted) || !host::holds_date(loan.F_Prestamo)) return result;
  // Counted step by step, as the due check moves the date: the calendar's
  // months are not all alike. A loan that runs far past its term stops
  // being counted at 100000 installments.
  constexpr std::int64_t kMostSteps = 100'000;
  std::int64_t n = 0;
  while (n < kMostSteps) {
    const auto last = host::holds_date(loan.F_Ult_Dscto) ? loan.F_Ult_Dscto : loan.F_Prestamo;
    if (last >= deducted) break;
    const auto next = posting::next_installment_date(loan);
    if (next <= last) break;
    loan.F_Ult_Dscto = next;
    ++n;
  }
  if (n > 0) result.n = n;
  return result;
}

std::string describe(EntryKind kind, std::string_view concept_code) {
  return kind == EntryKind::kUnknown ? fmt::format("concept {}", concept_code)
                                     : std::string{name(kind)};
}

// Builds the lines and keeps their sums.
class JournalBuilder {
 public:
  JournalBuilder(std::string period, const std::map<std::string, ConceptAccount, std::less<>>& map,
                 const JournalOptions& options, const std::function<void(const JournalLine&)>& sink)
      : period_{std::move(period)}, map_{map}, options_{options}, sink_{sink} {}

  void add(const JournalEvent& event) {
    const auto& account = account_of(event.concept_code);
    const auto exact = [&] {
      try {
        return split(event.amount);
      } catch (const std::domain_error& e) {
        throw std::domain_error(
            fmt::format("loan {}, concept {}: {}", event.loan, event.concept_code, e.what()));
      }
    }();
    const auto cents = Split{exact}.rounded();
    auto& sum = concepts_[event.concept_code];
    if (sum.kind == EntryKind::kUnknown) sum.kind = event.kind;
    sum.exact.add(exact);
    sum.lines = plus(sum.lines, cents);
    switch (options_.by) {
      case JournalBy::kEntry:
        pair(account, cents,
             {.date = event.date,
              .employee = event.employee,
              .loan = event.loan,
              .concept_code = event.concept_code,
              .description = fmt::format("loan {} {}, period {}", event.loan,
                                         describe(event.kind, event.concept_code), period_)});
        break;
      case JournalBy::kEmployee: {
        auto& total = by_employee_[{event.date, event.employee, event.concept_code}];
        total = plus(total, cents);
      } break;
      case JournalBy::kAccount:
        add_to_account(event.date, account, cents);
        break;
    }
  }

  // The grouped lines, then each concept's rounding, then the check.
  std::pair<std::int64_t, std::int64_t> finish(std::string_view date) {
    for (const auto& [key, cents] : by_employee_) {
      const auto& [event_date, employee, concept_code] = key;
      pair(account_of(concept_code), cents,
           {.date = event_date,
            .employee = employee,
            .concept_code = concept_code,
            .description =
                fmt::format("employee {} {} {}, period {}", employee, concept_code,
                            describe(concepts_.at(concept_code).kind, concept_code), period_)});
    }
    for (const auto& [key, sides] : by_account_) {
      const auto& [account_date, account, cost_centre] = key;
      for (const bool debit : {true, false}) {
        const auto cents = debit ? sides.first : sides.second;
        if (cents == 0) continue;
        line({.date = account_date,
              .account = account,
              .cost_centre = cost_centre,
              .debit = debit ? cents : 0,
              .credit = debit ? 0 : cents,
              .description = fmt::format("entries of period {}", period_)});
      }
    }
    // Each line is to the cent; what a concept's lines leave of its total
    // to the cent is booked on its own two lines, so that every account
    // holds its concepts' totals exactly and no difference is lost.
    for (const auto& [concept_code, sum] : concepts_) {
      const auto difference = sum.exact.rounded() - sum.lines;
      if (difference == 0) continue;
      JournalLine rounding{
          .date = std::string{date},
          .concept_code = concept_code,
          .description = fmt::format("rounding to the cent of {} {}, period {}", concept_code,
                                     describe(sum.kind, concept_code), period_),
          .rounding = true};
      if (options_.by == JournalBy::kAccount) rounding.concept_code.clear();
      pair(account_of(concept_code), difference, std::move(rounding));
    }
    if (debits_ != credits_)
      throw std::logic_error(
          fmt::format("the journal of period {} does not balance: debits {}, "
                      "credits {}",
                      period_, format_cents(debits_), format_cents(credits_)));
    return {debits_, credits_};
  }

 private:
  struct ConceptSum {
    Split exact;             // the amounts as stored
    std::int64_t lines = 0;  // their lines, each to the cent
    EntryKind kind = EntryKind::kUnknown;
  };

  const ConceptAccount& account_of(std::string_view concept_code) const {
    const auto found = map_.find(concept_code);
    if (found == map_.end())
      throw ConceptsWithoutAccount(
          fmt::format("concept {} has entries in period {} and no account in cuenta_concepto",
                      concept_code, period_));
    return found->second;
  }

  // An amount booked from the debit account to the credit account; a
  // negative one the other way round, so that no line holds a negative
  // amount. A line of 0 cents is left out.
  void pair(const ConceptAccount& account, std::int64_t cents, JournalLine base) {
    if (cents == 0) return;
    const bool forward = cents > 0;
    const auto amount = forward ? cents : -cents;
    base.cost_centre = account.cost_centre;
    if (options_.by == JournalBy::kAccount) base.concept_code.clear();
    JournalLine debit = base;
    debit.account = forward ? account.debit : account.credit;
    debit.debit = amount;
    JournalLine credit = std::move(base);
    credit.account = forward ? account.credit : account.debit;
    credit.credit = amount;
    line(debit);
    line(credit);
  }

  void add_to_account(const std::string& date, const ConceptAccount& account, std::int64_t cents) {
    const bool forward = cents >= 0;
    const auto amount = forward ? cents : -cents;
    auto& debited =
        by_account_[{date, forward ? account.debit : account.credit, account.cost_centre}].first;
    debited = plus(debited, amount);
    auto& credited =
        by_account_[{date, forward ? account.credit : account.debit, account.cost_centre}].second;
    credited = plus(credited, amount);
  }

  void line(JournalLine l) {
    l.reference = period_;
    debits_ = plus(debits_, l.debit);
    credits_ = plus(credits_, l.credit);
    sink_(l);
  }

  std::string period_;
  const std::map<std::string, ConceptAccount, std::less<>>& map_;
  JournalOptions options_;
  const std::function<void(const JournalLine&)>& sink_;
  std::map<std::string, ConceptSum, std::less<>> concepts_;
  std::map<std::tuple<std::string, std::string, std::string>, std::int64_t> by_employee_;
  // (date, account, cost centre) -> (debit, credit)
  std::map<std::tuple<std::string, std::string, std::string>, std::pair<std::int64_t, std::int64_t>>
      by_account_;
  std::int64_t debits_ = 0;
  std::int64_t credits_ = 0;
};

}  // namespace

std::string_view name(EntryKind kind) {
  switch (kind) {
    case EntryKind::kInterest:
      return "interest";
    case EntryKind::kCapital:
      return "capital";
    case EntryKind::kSurcharge:
      return "surcharge";
    case EntryKind::kUnknown:
      return "";
  }
  return {};
}

std::map<std::string, ConceptAccount, std::less<>> read_account_map(Connection& db) {
  std::map<std::string, ConceptAccount, std::less<>> map;
  auto rows = db.query(
      "SELECT concepto, nombre, cuenta_debito, cuenta_credito, centro_costo FROM cuenta_concepto "
      "ORDER BY concepto");
  while (rows->next()) {
    ConceptAccount account{.concepto = std::string{host::trim_right(rows->text_view(0))},
                           .nombre = std::string{host::trim_right(rows->text_view(1))},
                           .debit = std::string{host::trim_right(rows->text_view(2))},
                           .credit = std::string{host::trim_right(rows->text_view(3))},
                           .cost_centre = std::string{host::trim_right(rows->text_view(4))}};
    // Two codes that share their entry code (written around the import,
    // which refuses them) cannot both be an entry's: the first in byte
    // order is the one taken, and `tavek check` reports the classes' own.
    map.try_emplace(std::string{entry_code(account.concepto)}, std::move(account));
  }
  return map;
}

std::set<std::string> concepts_without_account(Connection& db, std::string_view period) {
  const auto map = read_account_map(db);
  std::set<std::string> missing;
  std::vector<Value> params;
  if (!period.empty()) params.emplace_back(std::string{period});
  auto rows = db.query(period.empty() ? "SELECT DISTINCT concepto FROM liquidacion"
                                      : "SELECT DISTINCT concepto FROM liquidacion "
                                        "WHERE periodo = $1",
                       params);
  while (rows->next()) {
    const auto code = entry_code(rows->text_view(0));
    const auto found = map.find(code);
    if (found == map.end() || found->second.debit.empty() || found->second.credit.empty())
      missing.emplace(code);
  }
  return missing;
}

void for_each_payslip_line(Connection& db, std::string_view period,
                           const std::function<void(const PayslipLine&)>& visit) {
  if (!period_heading(db, period))
    throw UnknownPeriod(fmt::format("the period {:?} does not exist", period));
  const auto classes = read_class_concepts(db);
  const auto map = read_account_map(db);
  // The posting the run worked out for the loan: its balance and its
  // installment date once the period is posted.
  constexpr int kBalance = review::kFirstExtraColumn;
  constexpr int kInstallment = kBalance + 1;
  std::string last_loan;
  Installments last_installments;
  review::for_each_entry_row(
      db, period,
      "c.saldo_despues, c.f_ult_dscto_despues, msp.f_prestamo, msp.plazo, msp.per_gr_k, "
      "msp.amortizacion, msp.calendar",
      "LEFT JOIN contabilizacion c ON c.periodo = l.periodo AND c.n_prestamo = l.n_prestamo",
      [&](const StoredEntry& entry, const Rows& rows) {
        if (entry.n_prestamo != last_loan || last_loan.empty()) {
          last_loan = entry.n_prestamo;
          last_installments = installments(rows, kInstallment);
        }
        PayslipLine line{.entry = entry,
                         .kind = kind_of(classes, entry),
                         .concept_name = {},
                         .balance_after = rows.is_null(kBalance)
                                              ? std::nullopt
                                              : std::optional<double>{rows.real(kBalance)},
                         .installment = last_installments.n,
                         .installments = last_installments.of};
        if (const auto found = map.find(entry_code(entry.concepto)); found != map.end())
          line.concept_name = found->second.nombre;
        visit(line);
      });
}

void for_each_journal_event(Connection& db, std::string_view period,
                            const std::function<void(const JournalEvent&)>& visit) {
  const auto date = period_date(db, period);
  const auto classes = read_class_concepts(db);
  // The period's deductions. Payments, write-offs and settlements of the
  // period's loans join them here, each on its own date, once they are
  // recorded.
  for_each_stored_entry(db, period, [&](const StoredEntry& entry) {
    visit({.date = date,
           .employee = entry.empleado,
           .loan = entry.n_prestamo,
           .concept_code = std::string{entry_code(entry.concepto)},
           .kind = kind_of(classes, entry),
           .amount = entry.valor});
  });
}

Journal period_journal(Connection& db, std::string_view period, const JournalOptions& options,
                       const std::function<void(const JournalLine&)>& line) {
  Journal journal{.period = std::string{period}, .date = period_date(db, period)};
  require_liquidated(db, period);
  if (!options.draft && !is_closed(db, period))
    throw PeriodNotClosed(
        fmt::format("period {} is not closed: its entries may still change", period));
  if (const auto missing = concepts_without_account(db, period); !missing.empty()) {
    throw ConceptsWithoutAccount(
        fmt::format("{} {} {} entries in period {} and no account in cuenta_concepto",
                    missing.size() == 1 ? "concept" : "concepts", fmt::join(missing, ", "),
                    missing.size() == 1 ? "has" : "have", period));
  }
  const auto map = read_account_map(db);
  JournalBuilder builder{journal.period, map, options, line};
  for_each_journal_event(db, period, [&](const JournalEvent& event) { builder.add(event); });
  std::tie(journal.debits, journal.credits) = builder.finish(journal.date);
  return journal;
}

Journal period_journal(Connection& db, std::string_view period, const JournalOptions& options) {
  std::vector<JournalLine> lines;
  auto journal =
      period_journal(db, period, options, [&](const JournalLine& l) { lines.push_back(l); });
  journal.lines = std::move(lines);
  return journal;
}

std::string format_cents(std::int64_t cents) {
  const auto magnitude =
      cents < 0 ? -static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
  return fmt::format("{}{}.{:02}", cents < 0 ? "-" : "", magnitude / 100, magnitude % 100);
}

std::int64_t to_cents(double amount) { return split(amount).rounded(); }

}  // namespace sqlhost
