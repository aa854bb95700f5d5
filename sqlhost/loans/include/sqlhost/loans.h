// SPDX-License-Identifier: Apache-2.0
// What a clerk records on a loan outside a run, each kind in a table of its
// own: the loan's state (whether the runs still take it), the payments
// received outside payroll, the periods skipped, the changes of terms and
// the settlements. Each function reads or writes within the caller's
// transaction; none checks what it writes against the loan (the commands
// do, before they write).
//
// Thread-safety: the functions use the caller's connection on the calling
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/day_serial.h"
#include "sqlhost/database.h"

namespace sqlhost {

// Whether the runs still take a loan. A loan that has ended is handed to no
// procedure: paid off (its balance brought to 0 by a payment), settled in
// a period's run, or written off.
enum class LoanState { kActive, kPaidOff, kSettled, kWrittenOff };

// As prestamo_estado.estado holds it: "activo", "pagado", "liquidado",
// "castigado".
std::string_view state_code(LoanState state);
// As a person reads it: "active", "paid off", "settled", "written off".
std::string_view state_name(LoanState state);

struct LoanStateRow {
  LoanState state = LoanState::kActive;
  host::DaySerial date = 0;  // when it ended; 0 for none
  std::string recorded;      // when it was recorded, UTC
};

// The loan's state; active, with nothing recorded, for a loan with no row.
LoanStateRow read_loan_state(Connection& db, std::string_view loan);
// Sets the loan's state: an active loan keeps no row.
void write_loan_state(Connection& db, std::string_view loan, LoanState state,
                      host::DaySerial date = 0);

// A payment received outside payroll, which lowered the balance on the
// loan's capital concept at once.
struct Payment {
  std::string loan;
  int order = 0;  // 1, 2, ... for each payment of the loan; add_payment sets it
  host::DaySerial date = 0;
  double amount = 0;
  std::string reference;
  std::string then;  // what the installment did: "shorter-term", "lower-installment"
  std::string capital_concept;
  double balance_before = 0, balance_after = 0;
  double installment_before = 0, installment_after = 0;
  std::string recorded;  // add_payment sets it
};
std::vector<Payment> read_payments(Connection& db, std::string_view loan);
// Adds `payment` as the loan's next one, recorded now; sets its order and
// its time.
void add_payment(Connection& db, Payment& payment);

// A period in which nothing is deducted from the loan.
struct Skip {
  std::string loan;
  std::string period;
  std::string reason;
  std::string recorded;
};
std::vector<Skip> read_skips(Connection& db, std::string_view loan);
void add_skip(Connection& db, Skip& skip);
// Whether there was such a skip to take away.
bool remove_skip(Connection& db, std::string_view loan, std::string_view period);

// New terms from a period on, with those they replaced.
struct TermChange {
  std::string loan;
  int order = 0;
  std::string from_period;
  double rate_before = 0, rate_after = 0;
  double installment_before = 0, installment_after = 0;
  int term_before = 0, term_after = 0;
  std::string class_before, class_after;
  std::string recorded;
};
std::vector<TermChange> read_changes(Connection& db, std::string_view loan);
void add_change(Connection& db, TermChange& change);

// A settlement in a period's run ("in", with its period) or a write-off of
// the balance ("write-off", with its date, reason and amount); undone once
// reactivated.
struct Settlement {
  std::string loan;
  int order = 0;
  std::string mode;
  std::string period;
  host::DaySerial date = 0;
  std::string reason;
  double amount = 0;
  bool undone = false;
  std::string recorded;
};
std::vector<Settlement> read_settlements(Connection& db, std::string_view loan);
void add_settlement(Connection& db, Settlement& settlement);
// Marks the loan's settlement `order` undone; whether there was one not
// undone yet.
bool undo_settlement(Connection& db, std::string_view loan, int order);

// A closed period as it posted a loan: its entries, and the balance on the
// capital concept once posted.
struct PostedPeriod {
  std::string period;
  host::DaySerial f_ini = 0, f_fin = 0;
  std::string closed;  // when, UTC
  struct Entry {
    std::string concept_code;
    double amount = 0;
  };
  std::vector<Entry> entries;  // in the order the run wrote them
  double balance_after = 0;
};
// The closed periods that posted the loan, in the order of their dates.
std::vector<PostedPeriod> read_posted_periods(Connection& db, std::string_view loan);

}  // namespace sqlhost
