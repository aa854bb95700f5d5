// SPDX-License-Identifier: Apache-2.0
// A payroll of many loans for measuring liquidation runs, written straight
// into a payroll database with prepared, batched inserts.
//
// The payroll has two payroll types, each with one period: a monthly one that
// computes interest in the normal mode and a fortnightly one in the day mode.
// Their loans interleave in loan-number order. The mix follows what a bureau
// sees: five loan classes (compound, per-period and plain rates; a due check
// on two of them; surcharges on two), the three calendars, every pay code,
// about 40 % of the loans with one to three ledger movements (some on one
// day, some that do not count), one in ten without an installment yet, and
// some whose installment is not due in the period.
//
// Thread-safety: generate_payroll uses the caller's connection on the
// caller's thread; liquidate_payroll opens its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sqlhost/database.h"

namespace bench {

struct PayrollSize {
  std::size_t loans = 100'000;
  std::uint64_t seed = 20240229;
};

// The periods of the generated payroll, one per payroll type.
const std::vector<std::string>& payroll_periods();

struct GeneratedPayroll {
  std::size_t loans = 0;
  std::size_t ledger_rows = 0;
};

// Creates the schema and the payroll in an empty database, in one transaction.
// Throws DbError, writing nothing, for a database that has a payroll schema.
GeneratedPayroll generate_payroll(sqlhost::Connection& db, const PayrollSize& size);

// Creates the schema and the payroll's reference rows (payroll types and
// periods, loan classes, concept variables) with no loan, for loans to be
// imported into. Throws DbError, writing nothing, as generate_payroll does.
void write_payroll_without_loans(sqlhost::Connection& db);

// Liquidates every period of the payroll in `db` on `threads` threads, its
// entries written. `plain_driver`: every statement text prepared afresh and
// no block read ahead, to measure what the kept statements and the block
// reads save.
void liquidate_payroll(const std::string& db, unsigned threads, bool plain_driver = false);

// Seconds since `start`.
double seconds_since(std::chrono::steady_clock::time_point start);

}  // namespace bench
