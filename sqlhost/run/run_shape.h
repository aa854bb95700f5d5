// SPDX-License-Identifier: Apache-2.0
// What a run asks of the database, in the texts and settings a run uses: for
// a benchmark's floor, which must do the run's database work without the
// procedure, and measures another query the moment it writes its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sqlhost {

// Loans read, liquidated and written at a time.
inline constexpr std::size_t kBlockLoans = 512;

// The block of a payroll's loans with their classes: $1 the payroll type,
// $2 the loan number the block comes after, $3 at most how many loans.
std::string_view block_sql();

// The same for one loan, of any payroll type: $1 its loan number.
std::string_view loan_sql();
// The ledger movements of a block's loans, in loan order and in each loan
// in the order of its statement: $1 the loan number the block comes after,
// $2 its last loan number.
std::string_view block_ledger_sql();

// The stored balances of a block's loans: $1 and $2 as for block_ledger_sql().
std::string_view block_balances_sql();

// The insert of `rows` entries, six parameters a row: period, loan number,
// order, employee, concept, amount.
std::string entry_insert_sql(std::size_t rows);

}  // namespace sqlhost
