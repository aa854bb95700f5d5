// SPDX-License-Identifier: Apache-2.0
// A loan's balance written off at once (`tavek loan settle --write-off`),
// and a write-off made by mistake undone (`tavek loan reactivate`). The
// write-off keeps the amount it took off (prestamo_cancelacion.valor), so
// that reactivating puts exactly that balance back.
//
// Thread-safety: the functions use the caller's connection on the calling
// thread.
#pragma once

#include <string>
#include <vector>

#include "host/day_serial.h"
#include "sqlhost/database.h"
#include "sqlhost/loan_write.h"
#include "sqlhost/loans.h"

namespace sqlhost {

// As prestamo_cancelacion.modo holds a write-off.
inline constexpr std::string_view kWriteOff = "write-off";

struct WriteOffAsked {
  host::DaySerial date = 0;
  std::string reason;
};

struct SettlementDone {
  Settlement settlement;
  std::vector<FieldChange> changes;  // for the record of the command
};

// Writes the balance of `loan`, read in the caller's write transaction, off:
// the balance on its capital concept becomes 0, the loan is written off
// and leaves the runs, and the amount is kept. Throws LoanRefused when the
// loan has ended, has no balance row or owes nothing, the date is none or
// before the loan's, the reason is empty or too long, or a period that ran
// the loan is liquidated and not closed (close it first: its entries were
// worked out on the balance being written off).
SettlementDone write_off(Connection& db, const ServicedLoan& loan, const WriteOffAsked& asked);

// Undoes the loan's last write-off: its balance comes back, the loan is
// active again and the write-off is marked undone (kept, not deleted).
// Throws LoanRefused when the loan is not written off.
SettlementDone reactivate(Connection& db, const ServicedLoan& loan);

// The periods liquidated and not closed whose run took `loan`, in the order
// of their dates.
std::vector<std::string> open_runs_of(Connection& db, std::string_view loan);

}  // namespace sqlhost
