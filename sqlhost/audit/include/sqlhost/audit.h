// SPDX-License-Identifier: Apache-2.0
// The record of who did what: one row of table auditoria for each command
// that wrote to the database, with when (UTC), who (the operating-system
// user, and on PostgreSQL the database role), the command and its options
// (never a password) and what it changed, as JSON. Rows are only added:
// nothing in the program changes or takes one away, and on PostgreSQL the
// table's guards refuse it.
//
// Thread-safety: the functions use the caller's connection on the calling
// thread, except record_audit, which opens its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sqlhost/database.h"

namespace sqlhost {

// What a command tells of itself.
struct AuditRecord {
  std::string command;         // "close", "loan pay"
  std::string options = "{}";  // a JSON object of its options, no password in it
  std::string loan;            // the loan it concerns; empty for none
  std::string period;          // the period it concerns; empty for none
  std::string changes = "{}";  // a JSON object: counts, or a field's before and after
};

// Appends `record` within the caller's write transaction, stamped with the
// time and the users now.
void append_audit(Connection& db, const AuditRecord& record);

// Appends `record` in a transaction of its own on a connection of its own
// to `db` (as open_database takes it): for a command whose own commit is
// made by the host. Throws DbError, and then nothing was recorded.
void record_audit(const std::string& db, const AuditRecord& record);

// One row of the record, as stored.
struct AuditRow {
  std::int64_t id = 0;  // in the order the rows were added
  std::string at;       // "2024-03-01T08:15:00Z"
  std::string user;     // the operating-system user
  std::string db_user;  // the database role; empty on SQLite
  std::string command;
  std::string options;
  std::string loan;
  std::string period;
  std::string changes;
};

// Which rows to read: those of a loan, of a period, or all.
struct AuditFilter {
  std::optional<std::string> loan;
  std::optional<std::string> period;
};

// The rows `filter` picks, oldest first.
std::vector<AuditRow> read_audit(Connection& db, const AuditFilter& filter = {});

// The operating-system user running the program: the name of its effective
// user, or the number where it has none.
std::string os_user();

}  // namespace sqlhost
