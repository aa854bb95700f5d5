// SPDX-License-Identifier: Apache-2.0
// A period's stored entries read along their key a page at a time, each
// with columns of its own beside it: what the entries, the payslip lines and
// the journal all read, once per period whatever its size.
//
// Thread-safety: uses the caller's connection on the calling thread.
#pragma once

#include <functional>
#include <string_view>

#include "sqlhost/database.h"
#include "sqlhost/stored_entries.h"

namespace sqlhost::review {

// The first column of the rows' own columns: those before are the entry's.
inline constexpr int kFirstExtraColumn = 6;

// Hands each entry of `period` to `visit` in the run's order, with its row,
// whose columns from kFirstExtraColumn on are `extra_columns` (a select list
// over liquidacion l, msp and what `extra_joins` joins; empty for none).
// Both come from the program, never from outside input. Throws DbError.
void for_each_entry_row(Connection& db, std::string_view period, std::string_view extra_columns,
                        std::string_view extra_joins,
                        const std::function<void(const StoredEntry&, const Rows&)>& visit);

}  // namespace sqlhost::review
