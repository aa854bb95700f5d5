// SPDX-License-Identifier: Apache-2.0
// The exit statuses of the program, one list for every command, so that a
// script can tell a run that wrote nothing from one that wrote its period
// but could not show or keep its entries. `tavek --help` and the README list
// them as kHelp does; the commands' help texts take their numbers from here.
//
// An interrupt (SIGINT, SIGTERM, SIGHUP) ends the program by that signal
// rather than with a status (a shell sees 128 + the signal's number), as an
// interrupted program ends: during a command that writes, before its
// commit with nothing written and a line that says so, and once the commit
// has begun only after the command has told what it wrote
// (commit_interrupts.h).
#pragma once

#include <string_view>

namespace cli::exit_status {

// Done.
inline constexpr int kOk = 0;
// The run failed and nothing was written: the database could not be opened
// or reached, a statement failed, the connection was lost, a loan's call
// could not finish; or a command that writes nothing to the database could
// not write what it shows (a full disk, a reader that has gone).
inline constexpr int kNothingWritten = 1;
// The command line is wrong: an unknown command or option, a value missing
// or out of range. Nothing was done.
inline constexpr int kUsage = 2;
// The database was written, but what the command shows could not be (a
// broken pipe, a full disk, a name taken): liquidate's entries, which are
// in the database's table liquidacion, or the summary of close, reopen,
// init, import or a loan command; or the record of a liquidate, close,
// reopen or import, added after its commit, could not be added.
inline constexpr int kOutputFailed = 3;
// The connection was lost while the database took the commit, and no new
// connection could learn whether it did: the period (or the import) may or
// may not be written; the message says how to find out.
inline constexpr int kOutcomeUnknown = 4;
// The user ended the run at a stop message; nothing was written.
inline constexpr int kEndedByUser = 5;
// The input cannot be used as given, and nothing was written: a case file
// or a CSV file that cannot be read (the message gives the system's
// reason) or is refused, a table that does not exist, an output that would
// destroy a file, a demo payroll asked into a database that already has a
// schema, a period or loan that does not exist or does not fit (a loan of
// another payroll type than the period, one with no balance row to
// project), what a loan command cannot do as asked (a new loan that import
// or check would refuse, a payment larger than the balance, a loan that
// has ended).
inline constexpr int kInputRefused = 6;
// check: the payroll has warnings (suspicious settings or loans), and no
// errors.
inline constexpr int kCheckWarnings = 7;
// check: the payroll has errors (settings or loans the run will not read as
// they are written).
inline constexpr int kCheckErrors = 8;
// The period's state does not allow what was asked, and nothing was
// written: close of a period never liquidated, closed already, or with an
// earlier period of its payroll type still open; reopen of one that is not
// the last closed of its type; liquidate of a closed period, or of one that
// ends on or before the last closed one of its type; report of a period
// never liquidated (it has no totals, not totals of 0).
inline constexpr int kPeriodState = 9;
// The period's liquidation no longer matches the database (its loans,
// balances, ledger, run parameters, concept variables, classes, payroll
// type or dates changed since), or a closed period's loans no longer hold
// what its close wrote; nothing was written. Liquidate the period again.
inline constexpr int kStale = 10;

inline constexpr std::string_view kHelp =
    "Exit status, the same for every command:\n"
    "  0  done\n"
    "  1  the run failed; nothing was written\n"
    "  2  the command line is wrong\n"
    "  3  the database was written, but what the command shows could not be (liquidate: its "
    "entries are in table liquidacion), or its record in table auditoria could not be added\n"
    "  4  the outcome is unknown: the connection was lost at the commit\n"
    "  5  ended by the user at a stop message; nothing was written\n"
    "  6  the input was refused; nothing was written\n"
    "  7  check: warnings were found, and no errors\n"
    "  8  check: errors were found\n"
    "  9  the period's state does not allow it (closed, not liquidated, out of date order); "
    "nothing was written\n"
    " 10  the database changed since the period's liquidation: liquidate it again; nothing was "
    "written\n"
    "An interrupt (Ctrl-C, SIGTERM, SIGHUP) ends a command by that signal: before its commit with "
    "nothing written, and once its commit has begun only after it has told what it wrote.";

}  // namespace cli::exit_status
