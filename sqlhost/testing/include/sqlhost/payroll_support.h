// Test benches for payrolls of many loans: the loans themselves, written
// straight into the database, and the `tavek` program run under the control
// the fault and load tests need (its environment, its standard output, a
// limit on the files it writes, a pause at a loan of the run, and the memory
// it used).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sqlhost/database.h"
#include "sqlhost/test_support.h"

namespace sqlhost::testing {

// Adds `count` loans to the payroll type `payroll_type` ("MEN" or "QUI") of
// the demo payroll, in one transaction. They come in every class of the
// demo, with installments to compute and stored ones, due and not due,
// under every calendar; most have a balance and some have ledger movements.
// Loan numbers run "LM0000001", "LM0000002", ... ("LQ..." for "QUI"), after
// the demo's own; `first` continues an earlier call's numbers.
void add_loans(Connection& db, std::size_t count, std::string_view payroll_type = "MEN",
               std::size_t first = 1);

// The loan number add_loans gives its `n`-th loan, from 1.
std::string loan_number(std::size_t n, std::string_view payroll_type = "MEN");

// Whether two dumps of the database (dump()) are the same; when they are
// not, the first line where they part, and no more.
::testing::AssertionResult same_tables(const std::string& expected, const std::string& actual);

// How to start a program.
struct Launch {
  std::filesystem::path binary;
  std::vector<std::string> args;
  std::vector<std::string> env = {};  // NAME=value, added to the test's own
  // Standard output; empty for a file of the process's own.
  std::filesystem::path out = {};
  // Standard output a pipe whose reader is gone, as `| head` leaves it once
  // it has its lines: a write there fails (SIGPIPE, or EPIPE where the
  // program ignores that signal).
  bool out_to_gone_reader = false;
  // The size no file the process writes may grow past (RLIMIT_FSIZE); a
  // write beyond it fails as on a full disk.
  std::optional<std::uintmax_t> file_size_limit = {};
};

struct Ended {
  int exit_status = -1;  // -1 when a signal ended it
  int signal = 0;        // the signal that ended it, or 0
  std::string out;       // standard output, unless Launch::out named a file
  std::string err;
  long max_rss_kb = 0;  // its peak resident memory, as last seen while it ran
};

// A program running as a child process, standard input from /dev/null.
class Process {
 public:
  explicit Process(const Launch& launch);
  ~Process();  // kills a process still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Waits until the process stops itself (SIGSTOP) or ends; true when it
  // stopped.
  bool wait_stopped();
  // Lets a stopped process go on.
  void resume();
  // Sends it `number` (SIGINT, SIGTERM, ...).
  void send(int number);
  Ended wait();

 private:
  long high_water_kb() const;
  void finish(int status);

  TempDir dir_;
  std::filesystem::path binary_;
  std::filesystem::path out_file_;  // standard output, when the process has its own
  pid_t pid_ = -1;
  long max_rss_kb_ = 0;
  std::optional<Ended> ended_;
};

// `tavek` of this build with `args`, as a Launch.
Launch tavek(std::vector<std::string> args);

}  // namespace sqlhost::testing
