// SPDX-License-Identifier: Apache-2.0
#include "audit_log.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <ostream>

#include "sqlhost/database.h"

namespace cli {

// Supplies the options JSON and the after-commit audit row for the writing commands; the name
// passes through display_name before it enters the JSON.
nlohmann::json audit_options(std::string_view db) { return {{"db", sqlhost::display_name(db)}}; }

bool record_after_commit(const std::string& db, const sqlhost::AuditRecord& record,
                         std::string_view command, std::ostream& err) {
  try {
    sqlhost::record_audit(db, record);
    return true;
  } catch (const std::exception& e) {
    // The exception stops here: the command's work is committed, so the caller gets false rather
    // than a failure.
    fmt::print(err,
               "tavek {}: its work is committed, but the audit record of it could not be "
               "added: {}\n",
               command, e.what());
    return false;
  }
}

}  // namespace cli
