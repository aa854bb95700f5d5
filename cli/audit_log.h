// SPDX-License-Identifier: Apache-2.0
// What the commands that write tell the record of who did what
// (sqlhost/audit.h): their options, as JSON with the database named as it
// may be shown (a URI's password masked), and the row added once their own
// commit is made.
#pragma once

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "sqlhost/audit.h"

namespace cli {

// {"db": DB} with DB as it may be shown: never a password.
nlohmann::json audit_options(std::string_view db);

// Adds `record` to the database's record, in a transaction of its own, for
// a command whose work is committed already. A record that cannot be added
// is told on `err` for `command`; the work stays. Whether it was added.
bool record_after_commit(const std::string& db, const sqlhost::AuditRecord& record,
                         std::string_view command, std::ostream& err);

}  // namespace cli
