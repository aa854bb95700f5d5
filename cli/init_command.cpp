// SPDX-License-Identifier: Apache-2.0
#include "init_command.h"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <fmt/ranges.h>

#include <optional>
#include <ostream>

#include "audit_log.h"
#include "cli/exit_status.h"
#include "commit_interrupts.h"
#include "output_files.h"
#include "quoting.h"
#include "sqlhost/database.h"
#include "sqlhost/demo.h"
#include "sqlhost/schema.h"
#include "unknown_outcome.h"

namespace cli {

// The schema, the demo payroll and the audit record go into one transaction, so they are committed
// together or not at all. The summary comes after the commit and can change only the exit status.
int run_init(const InitOptions& options, std::ostream& out, std::ostream& err) {
  const auto shown = sqlhost::display_name(options.db);
  CommitInterrupts interrupts{"tavek init: interrupted; nothing was changed", out};
  try {
    const auto db = sqlhost::open_database(options.db, sqlhost::OpenMode::kCreate);
    // The write begins before init_schema looks at the database, so what it finds and what it
    // changes belong to the same transaction.
    db->begin_write();
    sqlhost::Transaction transaction{*db};
    const auto outcome = sqlhost::init_schema(*db);
    if (options.demo && outcome != sqlhost::InitOutcome::kCreated) {
      fmt::print(err,
                 "tavek init: {} already has a payroll schema; the demo payroll only goes "
                 "into a new database\n",
                 shown);
      // Leaves before the commit, so an upgrade that init_schema may just have made for an older
      // database is not committed either.
      return exit_status::kInputRefused;
    }
    std::optional<sqlhost::DemoPayroll> demo;
    // Set only when the demo was asked for and, after the check above, only with a schema created
    // by this call. The record and the summary test this value rather than the option.
    if (options.demo) demo = sqlhost::load_demo(*db);
    // A schema made or upgraded is recorded with it, in its transaction.
    if (outcome != sqlhost::InitOutcome::kUpToDate) {
      auto asked = audit_options(options.db);
      asked["demo"] = options.demo;
      // The pairs make a JSON object, for example `{"schema":"created","version":N}`, with N the
      // current schema version. The member `demo_loans` is added only when the demo was loaded.
      nlohmann::json changes{
          {"schema", outcome == sqlhost::InitOutcome::kCreated ? "created" : "upgraded"},
          {"version", sqlhost::kSchemaVersion}};
      if (demo) changes["demo_loans"] = demo->loans;
      // Uses the same connection and comes before the commit, unlike the record of an import. If
      // it throws, the commit is never reached and the schema is not kept without its record.
      sqlhost::append_audit(*db, {.command = "init",
                                  .options = asked.dump(),
                                  .loan = {},
                                  .period = {},
                                  .changes = changes.dump()});
    }
    // Must come right before the commit. Any earlier, and an interrupt would wait although nothing
    // had been written yet; any later, and it could claim that nothing was changed during the
    // commit.
    interrupts.committing();
    transaction.commit();
    // The schema is in; a summary that cannot be shown does not undo it.
    const auto failure = write_to_output(out, "the summary", [&](std::ostream& to) {
      switch (outcome) {
        case sqlhost::InitOutcome::kCreated:
          fmt::print(to, "Created the payroll schema (version {}) in {}.\n",
                     sqlhost::kSchemaVersion, shown);
          break;
        case sqlhost::InitOutcome::kUpToDate:
          fmt::print(to, "{} already has the payroll schema at version {}; nothing to do.\n", shown,
                     sqlhost::kSchemaVersion);
          break;
        case sqlhost::InitOutcome::kUpgraded:
          fmt::print(to, "Upgraded the payroll schema of {} to version {}.\n", shown,
                     sqlhost::kSchemaVersion);
          break;
      }
      if (demo) {
        fmt::print(to, "Loaded the demo payroll: {} in {}, periods {}.\n",
                   counted(demo->loans, "loan", "loans"),
                   counted(demo->classes, "class", "classes"), fmt::join(demo->periods, " and "));
        fmt::print(to, "Liquidate a period with:\n");
        // One command for each demo period, with the database's name passed through shell_word so
        // that the line can be pasted into a shell.
        for (const auto& period : demo->periods)
          fmt::print(to, "  tavek liquidate --db {} --period {}\n", shell_word(shown), period);
      }
    });
    if (failure.empty()) return exit_status::kOk;
    fmt::print(err, "tavek init: {}\n", failure);
    // An up-to-date schema means that this call changed nothing, so a lost summary is
    // kNothingWritten. After a creation or an upgrade the same failure is kOutputFailed, with a
    // line saying what was written.
    if (outcome == sqlhost::InitOutcome::kUpToDate) return exit_status::kNothingWritten;
    fmt::print(err, "{} was written all the same\n",
               demo ? "the payroll schema and the demo payroll" : "the payroll schema");
    return exit_status::kOutputFailed;
  } catch (const sqlhost::CommitOutcomeUnknown& e) {
    // Running init again settles the question: it finds the schema if the commit took effect, and
    // creates or upgrades it if not.
    report_unknown_outcome(err, "init", e, "the schema", "tavek init tells as well");
    return exit_status::kOutcomeUnknown;
  } catch (const sqlhost::DbError& e) {
    fmt::print(err, "tavek init: {}; nothing was changed\n", e.what());
    return exit_status::kNothingWritten;
  }
}

}  // namespace cli
