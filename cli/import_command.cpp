// SPDX-License-Identifier: Apache-2.0
#include "import_command.h"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <fmt/ranges.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <ostream>
#include <string_view>
#include <vector>

#include "audit_log.h"
#include "cli/exit_status.h"
#include "commit_interrupts.h"
#include "host/text.h"
#include "output_files.h"
#include "quoting.h"
#include "sqlhost/database.h"
#include "sqlhost/import.h"
#include "sqlhost/schema.h"
#include "unknown_outcome.h"

namespace cli {

int run_import(const ImportOptions& options, std::istream& input, std::ostream& out,
               std::ostream& err) {
  // The name is lowercased only for the lookup, so `LIB` finds `lib`. The refusal below quotes it
  // as it was typed, and the record and summary use the table's own name.
  const auto* table = sqlhost::find_table(host::ascii_lower(options.table));
  if (table == nullptr) {
    std::vector<std::string_view> names;
    for (const auto& t : sqlhost::tables()) names.push_back(t.name);
    fmt::print(err, "tavek import: there is no table {:?}; the tables are {}\n", options.table,
               fmt::join(names, ", "));
    return exit_status::kInputRefused;
  }
  const bool from_input = options.file == "-";
  const std::string file = from_input ? "standard input" : options.file;
  std::ifstream opened;
  if (!from_input) {
    // Cleared first because a failed open need not set errno, and a value left by an earlier call
    // would then be reported as the reason. When it stays 0, the message falls back to EIO.
    errno = 0;
    opened.open(options.file, std::ios::binary);
    int error = opened ? 0 : errno;
    // A directory opens, and fails only at the first read.
    if (error == 0 && std::filesystem::is_directory(options.file)) error = EISDIR;
    if (!opened || error != 0) {
      fmt::print(err, "tavek import: cannot read {}: {}; nothing was written\n", options.file,
                 std::strerror(error != 0 ? error : EIO));
      return exit_status::kInputRefused;
    }
  }
  // Binds to the caller's stream or to the file opened above, so the import below reads both the
  // same way. The ifstream is declared outside the `if` so that it lives as long as this
  // reference.
  std::istream& in = from_input ? input : opened;
  // Declared outside the try block so that it is still in place while the handlers below report
  // what happened.
  CommitInterrupts interrupts{"tavek import: interrupted; nothing was written", out};
  try {
    const auto db = sqlhost::open_database(options.db);
    sqlhost::require_schema(*db);
    // No transaction is opened here: import_csv does its own, so it gets a callback with which to
    // mark the start of the commit. From then on the message that nothing was written would no
    // longer be true.
    const auto rows = sqlhost::import_csv(*db, *table, in, file, options.delimiter,
                                          [&] { interrupts.committing(); });
    // The rows are in; a record or a summary that cannot be made does not
    // undo them.
    auto asked = audit_options(options.db);
    asked["table"] = table->name;
    asked["file"] = file;
    // Added after the import's commit and given the database's name rather than the open
    // connection. A failure therefore comes back as false and changes the exit status, but the
    // rows stay.
    const bool recorded = record_after_commit(
        options.db,
        {.command = "import",
         .options = asked.dump(),
         .loan = {},
         .period = {},
         .changes = nlohmann::json{{"table", table->name}, {"rows", rows}}.dump()},
        "import", err);
    const auto failure = write_to_output(out, "the summary", [&](std::ostream& to) {
      fmt::print(to, "Imported {} into {}.\n", counted(rows, "row", "rows"), table->name);
    });
    // Both the summary and the record must have succeeded for kOk. If either failed, the status is
    // kOutputFailed and the last message says the rows are in, so that nobody imports the file a
    // second time.
    if (failure.empty() && recorded) return exit_status::kOk;
    if (!failure.empty()) fmt::print(err, "tavek import: {}\n", failure);
    fmt::print(err, "the rows of {} were imported all the same\n", file);
    return exit_status::kOutputFailed;
  } catch (const sqlhost::CommitOutcomeUnknown& e) {
    // Handled apart from DbError, whose message claims that nothing was written. Here that is not
    // known, and a repeated import could book ledger movements twice.
    report_unknown_outcome(
        err, "import", e, fmt::format("the rows of {}", file),
        "do not import the file again before you know: the ledger (lib) has no key, and its "
        "movements would be booked twice");
    return exit_status::kOutcomeUnknown;
  } catch (const sqlhost::ImportError& e) {
    fmt::print(err, "{}\ntavek import: {} was not imported; nothing was written\n", e.what(), file);
    return exit_status::kInputRefused;
  } catch (const sqlhost::DbError& e) {
    fmt::print(err, "tavek import: {}; nothing was written\n", e.what());
  }
  return exit_status::kNothingWritten;
}

}  // namespace cli
