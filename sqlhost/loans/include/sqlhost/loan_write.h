// SPDX-License-Identifier: Apache-2.0
// The work of a `tavek loan` command on the database: one write
// transaction, the loan read in it as the command sees it, and the record
// of the command appended to it as it commits, so that a command that
// fails records nothing and one that commits is recorded with it.
//
//   sqlhost::LoanWrite write{db};
//   auto loan = sqlhost::read_serviced_loan(write.db(), "P24001");
//   ...  // check, then write
//   write.commit({.command = "loan pay", ...});
//
// Thread-safety: a LoanWrite belongs to the thread that made it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/records.h"
#include "sqlhost/audit.h"
#include "sqlhost/database.h"
#include "sqlhost/loans.h"

namespace sqlhost {

// What a loan command was asked cannot be done as given (a loan that does
// not exist, an amount larger than the balance, a loan that has ended):
// what() says why; nothing was written.
class LoanRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A loan as its commands see it.
struct ServicedLoan {
  host::MspRecord record;
  std::string clase;         // msp.clase
  std::string payroll_type;  // msp.tipo_nomina
  host::CmpRecord loan_class;
  std::string capital_concept;  // the class's, without trailing blanks
  // The balance on the capital concept; none when the loan has no row.
  std::optional<double> balance;
  LoanStateRow state;
};

// Whether a read of a loan locks its rows for the caller's write.
enum class RowLock { kForWrite, kNone };

// The loan `number` in the caller's transaction, its rows locked against
// other writers until the transaction ends unless `lock` is kNone (on
// PostgreSQL; SQLite's write transaction keeps every other writer out).
// Throws LoanRefused when there is no such loan.
ServicedLoan read_serviced_loan(Connection& db, std::string_view number,
                                RowLock lock = RowLock::kForWrite);

// One field of a loan before and after a command changed it.
struct FieldChange {
  std::string field;  // "msp.cuota", "saldo.K100", "estado"
  Value before;
  Value after;
};

// {"msp.cuota": {"before": 1, "after": 2}, ...}: what an audit record of a
// loan command keeps.
std::string changes_json(const std::vector<FieldChange>& changes);

// A loan command's transaction on `db` (as open_database takes it), which
// must carry the current schema; rolled back unless committed.
class LoanWrite {
 public:
  explicit LoanWrite(const std::string& db);
  Connection& db() { return *db_; }
  // Appends `record` and commits; `committing`, when given, is called just
  // before the commit.
  void commit(const AuditRecord& record, const std::function<void()>& committing = {});

 private:
  std::unique_ptr<Connection> db_;
  std::optional<Transaction> transaction_;
};

}  // namespace sqlhost
