// SPDX-License-Identifier: Apache-2.0
// A payroll period's life in the database: open, liquidated, closed.
//
// A liquidation (sqlhost/liquidation.h) computes a period's entries and, for
// each loan, what closing the period will do to it, and keeps both; it moves
// no loan on. Closing the period posts that liquidation: every loan's
// balance on its capital concept and its posted fields (MSP:F_Ult_Dscto,
// MSP:F_Ult_Int, MSP:Per_I, MSP:Cuota) take their values after the period,
// by the posting rules of posting/posting.h, and the period is marked
// closed. Reopening the last closed period of a payroll type puts every
// loan back as it was before that close.
//
// The periods of a payroll type close in the order of their dates, and a
// closed period is final: it cannot be liquidated again, nor can a period
// that ends on or before the last closed one of its type, whose loans have
// moved past it.
//
// Thread-safety: the functions use the caller's connection on the calling
// thread, except close_period and reopen_period, which open their own.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/records.h"
#include "sqlhost/database.h"
#include "sqlhost/period_state.h"

namespace sqlhost {

enum class PeriodState {
  kOpen,        // never liquidated (by a program that keeps its runs)
  kLiquidated,  // liquidated, not closed: its loans have not moved on
  kClosed,      // liquidated and posted
};

// A period with its state.
struct PeriodStatus {
  std::string code;          // cpr.periodo
  std::string payroll_type;  // cpr.tipo_nomina
  host::CprRecord dates;
  PeriodState state = PeriodState::kOpen;
  // The last liquidation, for a period liquidated or closed: when it ran
  // (UTC, "2024-03-01T08:15:00Z"), its loans and its entries.
  std::string liquidated_at;
  std::size_t loans = 0;
  std::size_t entries = 0;
  // For a closed period: when, and by which version of the program.
  std::string closed_at;
  std::string closed_by;
  // The loans of the payroll type that had ended (paid off, settled,
  // written off) by the period's last day: its runs take them no more.
  std::size_t ended = 0;

  friend bool operator==(const PeriodStatus&, const PeriodStatus&) = default;
};

// The periods of `payroll_type` (all types when nullopt), by payroll type
// and then by their dates.
std::vector<PeriodStatus> list_periods(Connection& db,
                                       std::optional<std::string_view> payroll_type = std::nullopt);

// The periods of `payroll_type` still to be posted, those a liquidation may
// run: not closed, and ending after the last closed one ends; in date order.
std::vector<PeriodStatus> periods_to_post(Connection& db, std::string_view payroll_type);

// The TNM record of a payroll type; nullopt when there is no such type.
std::optional<host::TnmRecord> read_payroll_type(Connection& db, std::string_view payroll_type);

// Makes the caller's write transaction, with nothing read in it yet, the
// only one adding periods until it ends: other adders wait for it, and then
// read the period it added, so that two adders never both take the same
// dates or code.
void lock_periods(Connection& db);

// Adds the period `code` of `payroll_type` with `dates`, in the caller's
// transaction.
void add_period(Connection& db, std::string_view code, std::string_view payroll_type,
                const host::CprRecord& dates);

// The database no longer holds what the period's liquidation read, or a
// closed period's loans no longer hold what its close wrote: what() says
// what changed (loan by loan, up to a few) and what to do.
class StalePeriodError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CloseSummary {
  std::string period;
  std::size_t loans = 0;           // loans posted
  std::size_t balances_moved = 0;  // loans whose balance fell by a capital entry
  std::string closed_at;
};

// Closes `period` of the database `db` (as open_database takes it) in one
// transaction, recording `program_version`. Throws PeriodStateError or
// StalePeriodError (nothing written), LiquidationError for a period that
// does not exist, DbError for a database that cannot be used. `committing`,
// when given, is called once everything is written, just before the commit.
CloseSummary close_period(const std::string& db, const std::string& period,
                          std::string_view program_version,
                          const std::function<void()>& committing = {});

struct ReopenSummary {
  std::string period;
  std::size_t loans = 0;  // loans put back
};

// Reopens `period`, the last closed period of its payroll type, in one
// transaction: every loan and balance back as before its close, the period
// open again with its liquidation kept. Throws, and calls `committing`, as
// close_period does.
ReopenSummary reopen_period(const std::string& db, const std::string& period,
                            const std::function<void()>& committing = {});

}  // namespace sqlhost
