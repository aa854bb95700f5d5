// SPDX-License-Identifier: Apache-2.0
// A liquidated period taken to the books and to the payslips, from what its
// run stored: each entry as a payslip line (its concept's name and kind, the
// loan's balance once the period is posted, which installment it is), and
// the period's journal, double-entry lines on the accounts of the account
// map (table cuenta_concepto), in cents.
//
//   auto db = sqlhost::open_database("payroll.sqlite");
//   sqlhost::for_each_payslip_line(*db, "2024-02-MEN", [](const sqlhost::PayslipLine& l) {...});
//   const auto journal = sqlhost::period_journal(*db, "2024-02-MEN", {});
//
// Thread-safety: the functions use the caller's connection on the calling
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sqlhost/database.h"
#include "sqlhost/stored_entries.h"

namespace sqlhost {

// What an entry is, as its loan's class names its concept.
enum class EntryKind { kInterest, kCapital, kSurcharge, kUnknown };

// "interest", "capital", "surcharge"; empty for an entry whose concept the
// loan's class no longer has.
std::string_view name(EntryKind kind);

// A row of the account map.
struct ConceptAccount {
  std::string concepto;  // the concept code
  std::string nombre;    // its name
  std::string debit;     // the account debited: the pay the entry is deducted from
  std::string credit;    // the account credited: the loan, the interest, the surcharge
  std::string cost_centre;
};

// The account map by entry code (a concept code's first 4 characters).
// Throws DbError.
std::map<std::string, ConceptAccount, std::less<>> read_account_map(Connection& db);

// The entry codes that have entries (of `period`, or of every period when it
// is empty) and no row in the account map, in byte order. Throws DbError.
std::set<std::string> concepts_without_account(Connection& db, std::string_view period);

// One entry as a payslip shows it.
struct PayslipLine {
  StoredEntry entry;
  EntryKind kind = EntryKind::kUnknown;
  std::string concept_name;                  // from the account map; empty where it has none
  std::optional<double> balance_after;       // on the capital concept, once the period is posted
  std::optional<std::int64_t> installment;   // the installment deducted: n ...
  std::optional<std::int64_t> installments;  // ... of N
};

// Hands each stored entry of `period` to `visit` as a payslip line, in the
// run's order (that of for_each_stored_entry). Throws UnknownPeriod, or
// DbError.
void for_each_payslip_line(Connection& db, std::string_view period,
                           const std::function<void(const PayslipLine&)>& visit);

// --- The journal ---------------------------------------------------------------

// Something of a period the books take, on its own date. Today the period's
// entries (deductions from pay), on the period's date; payments, write-offs
// and settlements of loans, once they are recorded, are journaled here too,
// each on the day it was made, and every grouping and check below takes them
// as they come.
struct JournalEvent {
  std::string date;  // ISO
  std::string employee;
  std::string loan;
  std::string concept_code;  // an entry code, as the account map is looked up by
  EntryKind kind = EntryKind::kUnknown;
  double amount = 0;
};

// The period's events, in the run's order. Throws UnknownPeriod, or DbError.
void for_each_journal_event(Connection& db, std::string_view period,
                            const std::function<void(const JournalEvent&)>& visit);

enum class JournalBy {
  kEntry,     // two lines for each event: its employee and loan
  kEmployee,  // two lines for each employee and concept
  kAccount,   // one line for each account and side
};

struct JournalLine {
  std::string date = {};
  std::string account = {};
  std::string cost_centre = {};
  std::int64_t debit = 0;  // cents
  std::int64_t credit = 0;
  std::string employee = {};      // by entry and by employee
  std::string loan = {};          // by entry
  std::string concept_code = {};  // the entry code; empty by account
  std::string description = {};
  std::string reference = {};  // the period
  bool rounding = false;       // the difference of a concept's total to the cent
};

struct JournalOptions {
  JournalBy by = JournalBy::kEntry;
  // A period not closed yet (liquidated), whose entries may still change.
  bool draft = false;
};

// The lines, and their sums, which are equal.
struct Journal {
  std::string period;
  std::string date;  // the period's: its last day
  std::vector<JournalLine> lines = {};
  std::int64_t debits = 0;
  std::int64_t credits = 0;
};

// The period is not closed, and no draft was asked for.
class PeriodNotClosed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Entries whose concepts the account map does not name; the message names them.
class ConceptsWithoutAccount : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The period's journal, each line handed to `line` as it is made, in order,
// then its sums. Nothing is handed on for a period refused, but a fault met
// on the way (an amount the journal cannot take, debits that would not
// equal credits: std::logic_error) throws after some lines: a caller stages
// what it writes until this returns. Throws UnknownPeriod,
// PeriodNotLiquidated, PeriodNotClosed, ConceptsWithoutAccount,
// std::domain_error for an amount of no cents (not finite, or of 10^15 or
// more, its loan named) or sums beyond 64 bits of cents, or DbError.
Journal period_journal(Connection& db, std::string_view period, const JournalOptions& options,
                       const std::function<void(const JournalLine&)>& line);

// All the lines at once.
Journal period_journal(Connection& db, std::string_view period, const JournalOptions& options);

// "1234.50": cents as an amount to two decimals.
std::string format_cents(std::int64_t cents);

// An amount to the cent, halves away from zero, taken as the shortest
// decimal that reads back as it, the one `tavek entries` prints (0.285 is
// 0.29, not the 0.28 of its binary value). Throws std::domain_error for one
// not finite or of 10^15 or more.
std::int64_t to_cents(double amount);

}  // namespace sqlhost
