// SPDX-License-Identifier: Apache-2.0
// What a run reads once for a block of loans instead of once per call of the
// procedure: the block's ledger movements, read with one query in loan and
// date order, and the balances of the block's range of loan numbers.
//
// The procedure's ledger statement is answered from the block when, and only
// when, it is exactly the statement the procedure builds
// (deduction/ledger_statement.h) and names one of
// the block's loans; then it gets the rows that statement selects, in the
// order ledger_sql() gives them. Any other statement goes to the database.
//
// Thread-safety: built on one thread; const afterwards, and read from every
// thread of the run while the block runs.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/records.h"
#include "period/run_digest.h"
#include "sqlhost/database.h"

namespace sqlhost {

// The procedure's ledger statement with its two codes as parameters ($1 the
// employee, $2 the loan). Its rows come by date, as the procedure asks, and
// movements of one date by every other column the LIB record receives: rows
// still tied after that are alike in all the procedure reads, so the order
// the engine gives them cannot change a sum or a trace line.
std::string_view ledger_sql();

class BlockReads {
 public:
  // The movements and balances of the loans whose numbers lie after `after`
  // and up to `last`, both as the database holds them.
  // nullopt when the database will not give them (a ledger that cannot be
  // read is reported by each loan's own statement); on PostgreSQL the
  // attempt runs under a savepoint, so the failure leaves the run's
  // transaction as it was.
  static std::optional<BlockReads> read(Connection& db, std::string_view after,
                                        std::string_view last);
  // The same from the rows of block_ledger_sql() and block_balances_sql()
  // over that range, read already. Throws DbError for rows it cannot take.
  static BlockReads from_rows(std::string_view after, std::string_view last, Rows& ledger,
                              Rows& balances);

  // The movements of the loan with exactly these codes, in the order of
  // ledger_sql(): none when the ledger has none; nullopt when the loan number
  // lies outside the block's range or a movement of the loan could not be
  // read into the record.
  std::optional<std::span<const host::LibRecord>> ledger(std::string_view empleado,
                                                         std::string_view n_prestamo) const;

  // The digest of the loan's movements, as the ledger's digest takes them
  // (run_digest.h; none when the ledger has none): nullopt as for ledger(),
  // and when a movement of the block is not of its column's kind.
  std::optional<SetDigest> ledger_digest(std::string_view empleado,
                                         std::string_view n_prestamo) const;

  // The stored balance of the loan on the concept, 0 when none is stored;
  // nullopt when the loan number lies outside the block's range.
  std::optional<host::Real> balance(std::string_view n_prestamo,
                                    std::string_view concept_code) const;
  // The same, told apart from none stored: nullopt when the loan number
  // lies outside the block's range, else the stored balance, or nullopt
  // when none is stored.
  std::optional<std::optional<host::Real>> stored_balance(std::string_view n_prestamo,
                                                          std::string_view concept_code) const;

 private:
  static BlockReads read_now(Connection& db, std::string_view after, std::string_view last);
  bool in_range(std::string_view n_prestamo) const;

  // The movements of one loan of the block: where they lie in movements_,
  // and their digest.
  struct Ledger {
    std::string n_prestamo, empleado;
    std::size_t begin = 0, end = 0;
    SetDigest digest;
    bool readable = true;  // every movement could be read into the record
  };
  const Ledger* find_ledger(std::string_view empleado, std::string_view n_prestamo) const;

  struct Balance {
    std::string n_prestamo, concepto;
    host::Real saldo = 0;
  };

  std::string after_, last_;
  std::vector<host::LibRecord> movements_;  // loan after loan
  // By loan number, then employee code, in byte order: the order the
  // ledger's rows come in, searched without building a key.
  std::vector<Ledger> ledgers_;
  bool digested_ = true;           // every movement's values were of their columns' kinds
  std::vector<Balance> balances_;  // by loan number, then concept, in byte order
};

}  // namespace sqlhost
