// SPDX-License-Identifier: Apache-2.0
// The period a run liquidates and what the run reads about it once, before
// its first loan.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "host/records.h"
#include "sqlhost/database.h"

namespace sqlhost {

struct Period {
  std::string id;
  std::string payroll_type;
  host::CprRecord cpr;
  host::TnmRecord tnm;
  // The loans the clerk skipped in the period (prestamo_salto), with their
  // reasons: the run books them no entry.
  std::map<std::string, std::string, std::less<>> skipped;
  // The loans to be settled in the period's run (prestamo_cancelacion,
  // modo "in"): each is deducted its whole balance instead of the
  // installment.
  std::set<std::string, std::less<>> settling;
  // The loans of the payroll type that have ended (paid off, settled,
  // written off): the run takes them no more.
  std::size_t ended = 0;
};

// On PostgreSQL, waits until no other run of the period is under way (see
// period.cpp); on SQLite the run's write lock does it.
void wait_for_other_runs(Connection& db, const std::string& period);

// Whether reading the period locks its row for the run.
enum class PeriodLock { kForTheRun, kNone };

// The period `id` with its payroll type; throws UnknownPeriod when there is
// none. A read that only looks (one loan explained or projected, in a
// read-only transaction) takes no lock.
Period read_period(Connection& db, const std::string& id, PeriodLock lock = PeriodLock::kForTheRun);

// The loans of the period's payroll type that the runs take.
std::size_t count_loans(Connection& db, const Period& period);

// The time now, UTC, as the run tables hold it: "2024-03-01T08:15:00Z".
std::string utc_now();

}  // namespace sqlhost
