#include "sqlhost/payroll_support.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "host/day_serial.h"
#include "sqlhost/bulk_insert.h"
#include "sqlhost/loan_writer.h"
#include "sqlhost/payroll_setup.h"

extern char** environ;

namespace sqlhost::testing {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kLoansAStatement = 10;

std::string iso(host::DaySerial serial) { return host::format_iso_date(serial); }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string loan_number(std::size_t n, std::string_view payroll_type) {
  return fmt::format("L{}{:07}", payroll_type.substr(0, 1), n);
}

void add_loans(Connection& db, std::size_t count, std::string_view payroll_type,
               std::size_t first) {
  const bool fortnightly = payroll_type == "QUI";
  const auto& type = kPayrollTypes[fortnightly ? 1 : 0];
  const int interval = type.dias_p;
  const auto last_period_end = host::to_serial(type.last_end);
  const auto not_due_before = host::to_serial(2024y / 2 / 20);
  db.begin_write();
  Transaction transaction{db};
  LoanWriter msp{db};
  BulkInsert saldo{db, "saldo"};
  BulkInsert lib{db, "lib"};
  const auto last = first + count - 1;
  for (std::size_t n = first; n <= last; ++n) {
    const auto k = static_cast<int>(n);
    const auto& c = kLoanClasses[kClassCycle[n % kClassCycle.size()]];
    // Two loans an employee.
    const auto empleado = fmt::format("F{}{:06}", payroll_type.substr(0, 1), (n + 1) / 2);
    const auto n_prestamo = loan_number(n, payroll_type);
    const double valor = c.value_from + (k * 5 % 9) * c.value_step;
    auto loan = class_loan(c, interval, empleado, n_prestamo, valor);
    loan.F_Prestamo = host::to_serial(2021y / 1 / 15) + (k * 37) % 1050;
    loan.Pag_Interes = c.cpto_i.empty() || n % 13 == 0 ? "" : (n / 6 % 2 == 0 ? "A" : "V");
    loan.Per_I = n % 4 < 2 ? 0 : interval;
    // Due-checked loans deducted after the period began are not due again.
    loan.F_Ult_Dscto = n % 7 == 0 ? 0 : n % 11 == 0 ? not_due_before : last_period_end;
    loan.F_Ult_Int = n % 5 == 0 ? 0 : last_period_end;
    // Every third loan has no installment yet: the run computes and stores it.
    loan.Cuota = n % 3 == 0 ? 0 : level_installment(valor, c.yearly_rate, interval, c.term_days);
    loan.Tasa_Adic = n % 2 == 0 ? c.surcharge_rate : 0.0;
    loan.Calendar = kCalendars[n / 3 % 3];
    loan.I_R = c.yearly_rate / 100 / (fortnightly ? 24 : 12);
    msp.loan(loan, c.clase, payroll_type);
    // What is left to pay; some loans are paid off, some have no balance.
    if (n % 10 != 7) {
      const double left = n % 10 == 3 ? 0 : std::round(valor * (0.35 + 0.05 * (k % 12)));
      saldo.row({n_prestamo, std::string{c.cpto_k}, left});
    }
    // Payments outside the payroll, counted and not.
    if (n % 4 == 3) {
      lib.row({empleado, n_prestamo, iso(host::to_serial(2023y / 3 / 10) + k % 300),
               std::string{"ABONO"}, std::round(valor * 0.05), 0.0,
               fmt::format("RC-{}", 10230 + k)});
    }
    if (n % 8 == 3) {
      lib.row({empleado, n_prestamo, iso(host::to_serial(2023y / 9 / 1) + k % 60),
               std::string{"DEVOL"}, 250'000.0, 50'000.0, std::string{}});
      lib.row({empleado, n_prestamo, iso(host::to_serial(2023y / 11 / 30)), std::string{}, 90'000.0,
               0.0, std::string{}});
    }
    // A statement for some hundred loans; a loan's rows after the loan.
    if (n % kLoansAStatement == 0 || n == last) {
      msp.flush();
      saldo.flush();
      lib.flush();
    }
  }
  transaction.commit();
}

::testing::AssertionResult same_tables(const std::string& expected, const std::string& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  std::istringstream a{expected}, b{actual};
  std::string table, line_a, line_b;
  for (std::size_t line = 1;; ++line) {
    const bool more_a = static_cast<bool>(std::getline(a, line_a));
    const bool more_b = static_cast<bool>(std::getline(b, line_b));
    if (more_a && line_a.starts_with("== ")) table = line_a;
    if (more_a && more_b && line_a == line_b) continue;
    return ::testing::AssertionFailure()
           << "the tables differ at line " << line << " (" << table
           << "):\n  expected: " << (more_a ? line_a : "(no more rows)")
           << "\n  actual:   " << (more_b ? line_b : "(no more rows)");
  }
}

Process::Process(const Launch& launch) {
  std::vector<std::string> argv_text{launch.binary.string()};
  argv_text.insert(argv_text.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.insert(env_text.end(), launch.env.begin(), launch.env.end());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const auto out = launch.out.empty() ? dir_.path() / "out" : launch.out;
  const auto err = dir_.path() / "err";

  int gone_reader[2] = {-1, -1};
  if (launch.out_to_gone_reader && ::pipe(gone_reader) != 0)
    throw std::runtime_error("cannot make a pipe");

  // Only async-signal-safe calls between fork and exec.
  binary_ = launch.binary;
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("cannot start a process");
  if (pid_ == 0) {
    const int in_fd = ::open("/dev/null", O_RDONLY);
    const int out_fd = launch.out_to_gone_reader
                           ? gone_reader[1]
                           : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0) ::_exit(127);
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    if (launch.out_to_gone_reader) ::close(gone_reader[0]);
    // SIGPIPE as a shell leaves it, whatever this process does with it.
    ::signal(SIGPIPE, SIG_DFL);
    if (launch.file_size_limit) {
      // A write past the limit then fails with EFBIG instead of a signal.
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{*launch.file_size_limit, *launch.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (launch.out_to_gone_reader) {
    // The reader goes at once; the program writes its entries later.
    ::close(gone_reader[0]);
    ::close(gone_reader[1]);
  } else if (launch.out.empty()) {
    out_file_ = out;
  }
}

Process::~Process() {
  if (ended_) return;
  ::kill(pid_, SIGKILL);
  wait();
}

bool Process::wait_stopped() {
  if (ended_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WUNTRACED) != pid_) throw std::runtime_error("waitpid failed");
  if (WIFSTOPPED(status)) return true;
  finish(status);
  return false;
}

void Process::resume() { ::kill(pid_, SIGCONT); }

void Process::send(int number) { ::kill(pid_, number); }

Ended Process::wait() {
  // The child's ru_maxrss would count the memory of this process, which it
  // held from the fork to the exec; the program's own peak is the high-water
  // mark of its memory map, read while it runs.
  using namespace std::chrono_literals;
  while (!ended_) {
    int status = 0;
    const auto waited = ::waitpid(pid_, &status, WNOHANG);
    if (waited < 0) throw std::runtime_error("waitpid failed");
    if (waited == pid_) {
      finish(status);
      break;
    }
    max_rss_kb_ = std::max(max_rss_kb_, high_water_kb());
    std::this_thread::sleep_for(10ms);
  }
  return *ended_;
}

// VmHWM of the program, once it runs (its name is the binary's); 0 before.
long Process::high_water_kb() const {
  std::ifstream status{fmt::format("/proc/{}/status", pid_)};
  bool started = false;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Name:"))
      started = line.find(binary_.filename().string().substr(0, 15)) != std::string::npos;
    if (started && line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

void Process::finish(int status) {
  ended_ = Ended{.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                 .signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0,
                 .out = out_file_.empty() ? std::string{} : read_file(out_file_),
                 .err = read_file(dir_.path() / "err"),
                 .max_rss_kb = max_rss_kb_};
}

Launch tavek(std::vector<std::string> args) {
  return {.binary = TAVEK_BINARY, .args = std::move(args)};
}

}  // namespace sqlhost::testing
