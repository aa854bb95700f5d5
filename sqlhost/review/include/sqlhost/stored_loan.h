// SPDX-License-Identifier: Apache-2.0
// One loan taken out of the payroll database as a period's run would see
// it, to be run on the in-memory host with nothing written: `tavek explain
// --db` runs it for one period, `tavek schedule --db` projects it over the
// periods ahead.
//
// Everything the run reads for the loan is read in one read-only
// transaction, with the run's own readers and rules: the loan and its class
// as a block of the run reads them, the period and its payroll type as the
// run reads them (without the run's lock), every run parameter of the
// loan's payroll type and every variable of its class's concepts as the
// run's host looks them up (by exact name; a concept code without its
// trailing blanks), its balances as the run's host looks them up (by loan
// number and concept code), and its ledger movements as the run answers the
// procedure's ledger statement, in the same order. Nothing is written, and
// the transaction is rolled back.
//
//   const auto taken = sqlhost::read_loan_in_period(db, "2024-02-MEN", "P24001");
//   host::MemoryHost memory;
//   taken.loan.load_into(memory);   // then position the buffers and call TAVEK
//
// Thread-safety: each read opens its own connection on the caller's thread;
// the results are plain values.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/records.h"
#include "host/thread_host.h"
#include "sqlhost/database.h"

namespace host {
class MemoryHost;
}  // namespace host

namespace sqlhost {

// A payroll period as stored.
struct StoredPeriod {
  std::string code;          // cpr.periodo
  std::string payroll_type;  // cpr.tipo_nomina
  host::CprRecord record;

  friend bool operator==(const StoredPeriod&, const StoredPeriod&) = default;
};

// One loan with what the run's services answer for it.
struct StoredLoan {
  host::MspRecord record;  // as stored
  host::CmpRecord loan_class;
  std::string payroll_type;  // msp.tipo_nomina
  host::TnmRecord payroll_type_record;

  // The run parameters of the loan's payroll type, by name as stored.
  std::map<std::string, std::string> parameters;
  // The variables of the class's concepts: concept code -> name -> value.
  std::map<std::string, std::map<std::string, std::string>> concept_variables;
  // The loan's stored balances, by concept code.
  std::map<std::string, host::Real> balances;
  // Its ledger movements, in the order the run gives them to the procedure.
  std::vector<host::LibRecord> ledger;
  // The periods the clerk skipped for it (prestamo_salto), with their
  // reasons.
  std::map<std::string, std::string, std::less<>> skipped;
  // The period of its settlement planned in a run not yet closed; empty
  // for none.
  std::string settle_in;

  // The stored balance on the class's capital concept; nullopt when the
  // class has none or no balance row is stored for it (the run reads 0).
  std::optional<host::Real> capital_balance() const;

  // Gives `memory` the parameters, variables, balances and ledger the run's
  // services would give a call for this loan. What else `memory` held of
  // those is replaced.
  void load_into(host::MemoryHost& memory) const;
};

// A loan and the period it is liquidated in.
struct LoanInPeriod {
  StoredPeriod period;
  StoredLoan loan;

  // Readies a call of the procedure for the loan in the period, as the
  // period's run makes it: `memory` gets what the run's services answer
  // (StoredLoan::load_into) and `thread`, attached to it, its buffers
  // positioned on the loan, its class, the period and its payroll type.
  void load_into(host::MemoryHost& memory, host::ThreadHost& thread) const;
};

// A loan and the periods it goes through next.
struct LoanAhead {
  StoredLoan loan;
  // The periods of the loan's payroll type that are still to be posted, in
  // the order of their dates (from `from_period` on, when one is given).
  std::vector<StoredPeriod> upcoming;
  // Every period there is, of every payroll type, in the order of their dates.
  std::vector<StoredPeriod> existing;
};

// What a read refuses, naming what is missing or does not fit: no such
// period, no such loan, a loan of another payroll type than the period, a
// period already posted. A database that cannot be read throws DbError.
class LoanReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Loan `n_prestamo` as the run of `period` would see it. Throws
// LoanReadError for a period or loan that does not exist or a loan of
// another payroll type than the period.
LoanInPeriod read_loan_in_period(const std::string& db, const std::string& period,
                                 const std::string& n_prestamo);

// Loan `n_prestamo` as it stands, with its payroll type's periods. Throws
// LoanReadError for a loan that does not exist, and for a `from_period`
// that does not exist, belongs to another payroll type or is already posted.
LoanAhead read_loan_ahead(const std::string& db, const std::string& n_prestamo,
                          const std::optional<std::string>& from_period = std::nullopt);

// The loan alone as the functions above read it, without the periods
// around it, in the caller's transaction on `db`.
StoredLoan read_stored_loan(Connection& db, const std::string& n_prestamo);

// Reads loan after loan as the two functions above do, on one connection
// and one read-only snapshot taken when it is made: for many loans (a
// period's page), where a connection each would cost far more than the
// reads. After a DbError it is spoiled: make a new one.
//
// Thread-safety: one thread at a time.
class StoredLoanReader {
 public:
  explicit StoredLoanReader(const std::string& db);
  ~StoredLoanReader();
  StoredLoanReader(const StoredLoanReader&) = delete;
  StoredLoanReader& operator=(const StoredLoanReader&) = delete;

  LoanInPeriod in_period(const std::string& period, const std::string& n_prestamo);
  LoanAhead ahead(const std::string& n_prestamo,
                  const std::optional<std::string>& from_period = std::nullopt);

 private:
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<Transaction> transaction_;
};

}  // namespace sqlhost
