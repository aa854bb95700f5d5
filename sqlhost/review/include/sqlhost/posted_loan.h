// SPDX-License-Identifier: Apache-2.0
// A loan of a period already posted (closed, or ending on or before the
// last closed period of its type), put back as its liquidation saw it, so
// that `tavek explain --db` and the period's page can tell why it got what
// it got after payday. The loan as it stands, with the fields a close
// writes put back as the liquidation left them and its balance as the run
// read it (the posting row a reopen puts back), and the entries the run
// wrote. What else the run read is not kept, only digests of it: the loan's
// row (but for the fields a close writes) and what the whole payroll read
// (run/run_digest.h). When one of those is no longer as it was, the reader
// says what changed rather than guess at what the run saw.
//
//   sqlhost::PostedLoanReader posted{db};
//   if (auto kept = posted.read("2024-06-MEN", "P24003")) {
//     sqlhost::LoanInPeriod taken = ...;   // the loan as it stands
//     kept->put_back(taken);               // as the liquidation saw it
//   }
//
// Thread-safety: a reader belongs to one thread, with its connection and
// its read-only snapshot; a PostedLoan is a plain value.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/records.h"
#include "sqlhost/database.h"
#include "sqlhost/stored_loan.h"

namespace sqlhost {

struct RunDigest;

// What the database keeps of a loan's liquidation in a posted period.
struct PostedLoan {
  StoredPeriod period;
  host::TnmRecord payroll_type_record;             // of the period's payroll type, as it stands
  std::string capital_concept;                     // the class's capital concept at liquidation
  bool balance_row = true;                         // the balance row was there (or was not needed)
  double balance = 0;                              // the balance on it, as the run read it
  host::DaySerial F_Ult_Dscto = 0, F_Ult_Int = 0;  // as the liquidation left them
  host::Long Per_I = 0;
  double Cuota = 0;

  struct Entry {
    std::string concept_code;  // its first 4 characters, as stored
    double amount = 0;
  };
  std::vector<Entry> entries;  // the run's entries for the loan, in its order

  // What changed since the liquidation among what the whole payroll read
  // ("the ledger of the payroll's loans", "the concept variables", "the
  // classes of the payroll's loans"): perhaps another loan's part of it.
  // The account reads it as it stands, which holds only while its entries
  // are the run's.
  std::vector<std::string> payroll_changes;
  // Whether those cover the ledger and the classes of the payroll's loans,
  // a pass over them all, made only on a small payroll: otherwise the
  // account is the run's as long as its entries are, and
  // PostedLoanReader::payroll_changes() names what changed when they are not.
  bool payroll_checked = true;

  // `taken`, the loan as it stands, as the liquidation saw it: the fields a
  // close writes and the capital balance put back, and the period's records.
  void put_back(LoanInPeriod& taken) const;
};

// The loan, or what it reads, changed since the liquidation in a way that
// makes its account no longer the run's; the message says what.
class LoanChangedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PostedLoanReader {
 public:
  explicit PostedLoanReader(const std::string& db);
  // On a connection of its own, for a reader that notes what it runs.
  explicit PostedLoanReader(std::unique_ptr<Connection> connection);
  ~PostedLoanReader();
  PostedLoanReader(const PostedLoanReader&) = delete;
  PostedLoanReader& operator=(const PostedLoanReader&) = delete;

  // Loan `n_prestamo` of `period` as its liquidation kept it; nullopt for a
  // period still to be posted (its loans stand as its run would read them).
  // Throws LoanReadError for a period that does not exist, a posted period
  // never liquidated, a loan its liquidation did not take; LoanChangedError
  // for a loan gone or edited since, entries that are not the run's, or a
  // change to what every loan of the period reads (its run parameters, its
  // payroll type, its dates); DbError.
  //
  // A loan of a large payroll is read by key: its rows, its class, its
  // posting and entries, and what every loan of the period reads; the
  // ledger and classes of the whole payroll are not compared (see
  // PostedLoan::payroll_checked).
  std::optional<PostedLoan> read(const std::string& period, const std::string& n_prestamo);

  // What changed since the liquidation of `period`, a posted period read()
  // has read, among what the whole payroll read, with its ledger and
  // classes: a pass over the payroll, made once. Throws DbError.
  std::vector<std::string> payroll_changes(const std::string& period);

  // The loan as it stands (read_stored_loan()), in the reader's snapshot:
  // the one its posting and entries were read in. Throws LoanReadError for
  // a loan that does not exist, DbError.
  StoredLoan loan(const std::string& n_prestamo);

 private:
  // What a period's run kept, and what changed since, once worked out.
  struct Run {
    std::string payroll_type;
    bool whole = true;              // the ledger and classes of the payroll compared too
    std::vector<std::string> kept;  // the run's digests, in run_digest_columns() order
    bool checked = false;
    std::vector<std::string> for_every_loan, for_some;
  };
  void check(Run& run, const std::vector<RunDigest>& now);

  std::unique_ptr<Connection> connection_;
  std::unique_ptr<Transaction> transaction_;
  std::map<std::string, Run> runs_;  // by period code
  // Periods found still to be posted: their loans are read as they stand.
  std::set<std::string> still_to_post_;
};

}  // namespace sqlhost
