// SPDX-License-Identifier: Apache-2.0
// A liquidated period read back from what its run stored: the entries of
// table liquidacion, exactly as the run wrote them and in the order it wrote
// them, and their totals by concept, loan class, employee or loan. Amounts
// are the stored ones, never worked out again.
//
//   auto db = sqlhost::open_database("payroll.sqlite");
//   for (const auto& e : sqlhost::read_stored_entries(*db, "2024-02-MEN")) ...
//   const auto by_class = sqlhost::period_totals(*db, "2024-02-MEN", sqlhost::TotalsBy::kClass);
//
// Thread-safety: the functions use the caller's connection on the calling
// thread; a TotalsBuilder belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sqlhost/database.h"
#include "sqlhost/liquidation.h"  // UnknownPeriod

namespace sqlhost {

struct StoredEntry {
  std::string n_prestamo;  // the loan
  std::string empleado;    // its employee, as the entry holds it
  std::string clase;       // the loan's class, as table msp holds it now
  std::int64_t orden = 0;  // the entry's place among the loan's entries, from 1
  std::string concepto;    // the first 4 characters of the concept code
  double valor = 0;        // the amount, as stored

  friend bool operator==(const StoredEntry&, const StoredEntry&) = default;
};

// Hands each stored entry of `period` to `visit`, in the order its run wrote
// them: loan by loan in loan-number order (byte order), each loan's entries
// by orden. Reads in pages, so memory stays bounded whatever the period's
// size. A period with no entries (never liquidated, or nothing due) visits
// none. Throws UnknownPeriod, or DbError.
void for_each_stored_entry(Connection& db, std::string_view period,
                           const std::function<void(const StoredEntry&)>& visit);

// All of them at once.
std::vector<StoredEntry> read_stored_entries(Connection& db, std::string_view period);

enum class TotalsBy { kConcept, kClass, kEmployee, kLoan };

// "concept", "class", "employee", "loan".
std::string_view name(TotalsBy by);
// The column of the key: "concepto", "clase", "empleado", "n_prestamo".
std::string_view key_column(TotalsBy by);

struct Total {
  std::string key;          // the concept, class, employee or loan; empty in the total row
  std::string employee;     // by loan: the loan's employee; empty otherwise
  std::size_t entries = 0;  // entries counted
  double total = 0;         // their amounts, summed in the order they were written

  friend bool operator==(const Total&, const Total&) = default;
};

struct Totals {
  TotalsBy by = TotalsBy::kConcept;
  std::vector<Total> rows;  // one per key, by key in byte order
  Total all;                // every entry: the total row

  friend bool operator==(const Totals&, const Totals&) = default;
};

// Sums entries as they come.
class TotalsBuilder {
 public:
  explicit TotalsBuilder(TotalsBy by) : by_{by} {}
  void add(const StoredEntry& entry);
  Totals totals() const;

 private:
  TotalsBy by_;
  std::map<std::string, Total> rows_;
  Total all_;
};

Totals totals(std::span<const StoredEntry> entries, TotalsBy by);

// The period exists and has never been liquidated (a dry run writes
// nothing): it has no totals to show, rather than totals of 0.
class PeriodNotLiquidated : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws PeriodNotLiquidated unless a liquidation of `period` is recorded
// (table liquidacion_corrida), or DbError. For a period with no stored
// entries: one with entries was liquidated, perhaps before the record.
void require_liquidated(Connection& db, std::string_view period);

// The totals of `period`'s stored entries (none for a period never
// liquidated). Throws UnknownPeriod, or DbError.
Totals period_totals(Connection& db, std::string_view period, TotalsBy by);

// A period as a report heads it: its payroll type and its dates, as texts
// as table cpr holds them.
struct PeriodHeading {
  std::string payroll_type;
  std::string from;
  std::string to;
};

// The heading of `period`; nullopt when there is no such period. Throws
// DbError.
std::optional<PeriodHeading> period_heading(Connection& db, std::string_view period);

// A loan class with its name, as table cmp holds them.
struct ClassName {
  std::string code;
  std::string name;
};

// Every loan class with its name, in the database's order of the codes.
// Throws DbError.
std::vector<ClassName> class_names(Connection& db);

}  // namespace sqlhost
