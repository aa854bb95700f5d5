// Digests of what a liquidation reads besides its loans and their balances:
// the ledger of the payroll's loans, its run parameters, the concept
// variables, the classes of its loans, its payroll type and the period's
// dates. Taken when a period is liquidated and again when it is closed: a
// digest that differs means the entries were computed from rows that are no
// longer there, and the period must be liquidated again before it is posted.
//
// A digest is 64 bits, as hexadecimal text: the sum of a hash (FNV-1a) of
// each row, so that it does not depend on the order the rows come in, with
// their count. A row's values are read as typed values (a REAL by its
// bits), except the ledger's, which is read as the procedure reads it
// (every column, as text). It tells changes apart from none, not one change
// from another.
//
// Thread-safety: uses the caller's connection on the calling thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sqlhost/database.h"

namespace sqlhost {

struct RunDigest {
  std::string_view column;  // its column of liquidacion_corrida
  std::string_view what;    // what it covers, for a message: "the ledger of the payroll's loans"
  std::string value;
};

// The digest columns of liquidacion_corrida, in order.
std::span<const std::string_view> run_digest_columns();

// The digests of `period` of `payroll_type`, in the order of
// run_digest_columns().
std::vector<RunDigest> run_digests(Connection& db, std::string_view period,
                                   std::string_view payroll_type);

}  // namespace sqlhost
