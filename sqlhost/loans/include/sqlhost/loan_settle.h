// SPDX-License-Identifier: Apache-2.0
// A loan's balance written off at once (`tavek loan settle --write-off`),
// and a write-off made by mistake undone (`tavek loan reactivate`). The
// write-off keeps the amount it took off (prestamo_cancelacion.valor), so
// that reactivating puts exactly that balance back.
//
// Thread-safety: the functions use the caller's connection on the calling
// thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/day_serial.h"
#include "sqlhost/database.h"
#include "sqlhost/loan_write.h"
#include "sqlhost/loans.h"

namespace sqlhost {

// As prestamo_cancelacion.modo holds a write-off, and a settlement in a
// period's run.
inline constexpr std::string_view kWriteOff = "write-off";
inline constexpr std::string_view kSettleIn = "in";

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

// Plans the settlement of `loan` in `period`'s run: the run deducts its
// whole balance (with the period's interest and surcharge) instead of the
// installment, and the close that posts it to 0 ends the loan. Throws
// LoanRefused when the loan has ended, has no balance row or owes nothing,
// is skipped in the period or has a settlement planned already, or the
// period cannot take it (check_period_before_its_run).
SettlementDone settle_in(Connection& db, const ServicedLoan& loan, const std::string& period);

// The loan's settlement planned in a period not closed yet, if any.
std::optional<Settlement> planned_settlement(Connection& db, std::string_view loan);

// Undoes the loan's last write-off: its balance comes back, the loan is
// active again and the write-off is marked undone (kept, not deleted); or,
// for an active loan, its planned settlement, before its period's run.
// Throws LoanRefused when the loan is neither written off nor has a
// settlement planned that can still be undone.
SettlementDone reactivate(Connection& db, const ServicedLoan& loan);

// The periods liquidated and not closed whose run took `loan`, in the order
// of their dates.
std::vector<std::string> open_runs_of(Connection& db, std::string_view loan);

}  // namespace sqlhost
