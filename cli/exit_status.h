// The exit statuses of the database commands, for scripts that run payrolls: they
// tell a run that wrote nothing from one that wrote its period but could not
// show or keep its entries.
#pragma once

namespace cli::exit_status {

inline constexpr int kOk = 0;
// Nothing of the period was written: the run failed, or was refused before
// it began (an output that is the database, a directory, ...).
inline constexpr int kNothingWritten = 1;
// The period was written to the database, but its entries could not be put
// where they were asked for (a broken pipe, a full disk, a name taken); they
// are in the database's table liquidacion.
inline constexpr int kOutputFailed = 3;
// The connection was lost while the database took the commit, and no new
// connection could learn whether it did: the period (or the import) may or
// may not be written; the message says how to find out.
inline constexpr int kOutcomeUnknown = 4;

}  // namespace cli::exit_status
