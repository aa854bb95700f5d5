// SPDX-License-Identifier: Apache-2.0
// What the schema's parts share: the DDL made from the tables' descriptions
// (tables.cpp), the ledger's index, the guards that keep the entries'
// references on PostgreSQL (guards.cpp) and the upgrades of older schemas
// (upgrades.cpp), which schema.cpp builds and brings up to date.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sqlhost/schema.h"

namespace sqlhost {

class Dialect;

// The postings' column of the digest of a loan's entries, from version 10.
inline constexpr std::string_view kEntryDigestColumn = "huella_asientos";

// The ledger in loan order, holding every column of a movement: a run reads
// the movements of a block of loans as one range of it, in the order the
// procedure's statement wants them, and that statement selects one loan's
// movements by date from it without touching the table.
inline constexpr std::string_view kLedgerIndex =
    "CREATE INDEX lib_prestamo ON lib "
    "(n_prestamo, empleado, fecha, codigo, referencia, valor, valor_menos)";

// The account map (cuenta_concepto), as version 11 adds it.
Table account_map_table();

// "a, b, c".
std::string joined(const std::vector<std::string_view>& names);

// CREATE TABLE for `t` in `dialect`.
std::string table_sql(const Table& t, const Dialect& dialect);
// A table and, where it is partitioned, its default partition.
std::vector<std::string> table_statements(const Table& t, const Dialect& dialect);
// The run tables as they are now.
std::vector<std::string> run_table_statements(const Dialect& dialect);
// The servicing tables (schema.h), each made only where it is missing, and
// where the engine has them the audit's guards.
std::vector<std::string> servicing_table_statements(const Dialect& dialect);

// The triggers that keep the entries' references, and the postings' period,
// where they are no constraints (PostgreSQL), as version 5 and later make
// them; all_guards adds what pins them to their schema, as they are now.
std::span<const std::string_view> entry_guards();
std::span<const std::string_view> posting_guards();
std::vector<std::string> all_guards();
// The triggers that refuse to change or take away an audit row
// (PostgreSQL), pinned to their schema.
std::vector<std::string> audit_guards();

// The statements that take a schema at `version` to the next one.
std::vector<std::string> upgrade_statements(int version, const Dialect& dialect);

}  // namespace sqlhost
