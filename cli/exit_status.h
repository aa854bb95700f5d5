// The exit statuses of the program's commands, for scripts that run payrolls:
// they tell a run that wrote nothing from one that wrote its period but could
// not show or keep its entries.
#pragma once

namespace cli::exit_status {

// Every command: done.
inline constexpr int kOk = 0;

// init, import, liquidate: nothing was written: the command failed, or was
// refused before it began (an output that is the database, a directory,
// ...). A run the user ended at a stop message wrote nothing, and ends so.
inline constexpr int kNothingWritten = 1;
// liquidate: the period was written to the database, but its entries could
// not be put where they were asked for (a broken pipe, a full disk, a name
// taken); they are in the database's table liquidacion.
inline constexpr int kOutputFailed = 3;
// init, import, liquidate: the connection was lost while the database took
// the commit, and no new connection could learn whether it did: the period
// (or the import) may or may not be written; the message says how to find
// out.
inline constexpr int kOutcomeUnknown = 4;

// simulate: the case file cannot be read or run as given.
inline constexpr int kBadCase = 1;
// simulate: the call could not finish (a failing host service).
inline constexpr int kCallFailed = 2;
// simulate: the user ended the run at a stop message.
inline constexpr int kEndedByUser = 3;

}  // namespace cli::exit_status
