// SPDX-License-Identifier: Apache-2.0
// Test benches for payrolls of many loans: the loans themselves, written
// straight into the database, and a comparison of two dumps of it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "sqlhost/database.h"
#include "sqlhost/test_support.h"

namespace sqlhost::testing {

// Adds `count` loans to the payroll type `payroll_type` ("MEN" or "QUI") of
// the demo payroll, in one transaction. They come in every class of the
// demo, with installments to compute and stored ones, due and not due,
// under every calendar; most have a balance and some have ledger movements.
// Loan numbers run "LM0000001", "LM0000002", ... ("LQ..." for "QUI"), after
// the demo's own; `first` continues an earlier call's numbers.
void add_loans(Connection& db, std::size_t count, std::string_view payroll_type = "MEN",
               std::size_t first = 1);

// The loan number add_loans gives its `n`-th loan, from 1.
std::string loan_number(std::size_t n, std::string_view payroll_type = "MEN");

// Whether two dumps of the database (dump()) are the same; when they are
// not, the first line where they part, and no more.
::testing::AssertionResult same_tables(const std::string& expected, const std::string& actual);

}  // namespace sqlhost::testing
