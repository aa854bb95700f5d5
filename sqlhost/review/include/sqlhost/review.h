// SPDX-License-Identifier: Apache-2.0
// A payroll looked at before its run: what in its settings, classes and loans
// is plainly wrong or suspicious, one finding each, with the table, the row's
// key and the field it is about.
//
// The checks are a table of rules (check_rules()). Most read the rows and
// compare them with what the procedure reads: how many characters of a
// setting it keeps, which values it knows and what it makes of the others.
// One, with a period, runs each loan's call as the period's run would, on
// the payroll's own services in a read-only transaction, and looks at what
// the call did: nothing is stored, and the amounts are the procedure's own.
//
//   auto db = sqlhost::open_database("payroll.sqlite");
//   sqlhost::check_payroll(*db, {.period = "2024-02-MEN"}, [](sqlhost::Finding f) {
//     std::cout << sqlhost::format_finding(f) << '\n';
//   });
//
// Thread-safety: check_payroll uses the caller's connection on the calling
// thread, and calls the sink there.
#pragma once

#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sqlhost/database.h"

namespace sqlhost {

enum class Severity {
  kWarning,  // suspicious: the run will do something the setting may not mean
  kError,    // plainly wrong: the run will not do what the row says
};

// "warning" or "error".
std::string_view name(Severity severity);

struct Finding {
  Severity severity = Severity::kWarning;
  std::string rule;   // the rule that found it (CheckRule::name)
  std::string table;  // the table of the row
  std::string key;    // the row's key, its parts joined by "/"
  std::string field;  // the column, or the variable of a concept
  std::string message;

  friend bool operator==(const Finding&, const Finding&) = default;
};

// One line: "error: variable_concepto I100/MSP:NPer valor: ...".
std::string format_finding(const Finding& finding);

struct CheckOptions {
  // The period whose payroll is looked at; empty: every payroll of the
  // database, without the loans' calls (they need a period).
  std::string period;
  // The run will keep a trace (liquidate --trace): say when no loan of it
  // will be traced.
  bool trace_requested = false;
  // With a period: run each loan's call, writing nothing, for the rules that
  // look at what it did. Off, only the rows are read.
  bool run_calls = true;
};

struct CheckRule {
  std::string_view name;  // "variable-cut", ...
  std::string_view what;  // what it finds, in one sentence
  bool needs_calls;       // looks at the loans' calls (a period and run_calls)
};

// The rules, in the order their findings come: those on the payroll's
// settings and classes first, then those on each loan, loan by loan.
std::span<const CheckRule> check_rules();

// A check that cannot be made as asked: the period does not exist.
class CheckError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using FindingSink = std::function<void(Finding)>;

// Looks at the payroll and hands each finding to `sink`, in rule order, the
// loans' findings in loan-number order. Reads only: it runs in a read-only
// transaction of its own on `db`, rolled back at the end. Throws CheckError,
// or DbError for a database that cannot be read.
void check_payroll(Connection& db, const CheckOptions& options, const FindingSink& sink);

}  // namespace sqlhost
