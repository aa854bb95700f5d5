// SPDX-License-Identifier: Apache-2.0
#include "sqlhost/test_support.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "deduction/procedure.h"
#include "memhost/memory_host.h"
#include "rows/record_io.h"
#include "sqlhost/demo.h"
#include "sqlhost/schema.h"

// Gives each test a database of its own, runs the program on it as a child process, and turns the
// result into values that can be compared. A test database lives in a temporary directory or in
// the PostgreSQL test cluster and goes when its object does. A child's end is collected once and
// kept, so later calls answer from the record. The in-memory run reads the same tables and returns
// its entries in the order in which stored ones are read, so the two lists can be compared
// directly.
extern char** environ;

namespace sqlhost::testing {

namespace {

// The URI of another database of the same cluster.
std::string with_database(std::string_view uri, std::string_view name) {
  const auto authority = uri.find("://") + 3;
  // A URI may have no path or no query; the search then gives npos, and the minimum turns that
  // into the end of the text. A tail of "/postgres?a=1" becomes "/name?a=1", so the connection
  // options are kept.
  const auto path = std::min(uri.find_first_of("/?", authority), uri.size());
  const auto query = std::min(uri.find('?', authority), uri.size());
  return fmt::format("{}/{}{}", uri.substr(0, path), name, uri.substr(query));
}

std::string read_file(const std::filesystem::path& path) {
  // A file that cannot be opened reads as empty text, with no error.
  std::ifstream in{path, std::ios::binary};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The texts as execve takes them, a null after the last.
std::vector<char*> null_terminated(std::vector<std::string>& texts) {
  // The pointers lead into the strings of `texts`, which must stay alive and unchanged until
  // execve has used them.
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::string dump_value(const Rows& rows, int column, Kind kind) {
  if (rows.is_null(column)) return "NULL";
  switch (kind) {
    case Kind::kText:
      // The debug format quotes and escapes the text, so a line break in a value cannot split a
      // row, and the text "NULL" differs from a null.
      return fmt::format("{:?}", rows.text(column));
    case Kind::kInteger:
      return fmt::format("{}", rows.integer(column));
    case Kind::kReal:
      return fmt::format("{}", rows.real(column));
    case Kind::kDate:
      return rows.text(column);
  }
  return "?";
}

}  // namespace

std::optional<std::string> pg_cluster_uri() {
  const char* uri = std::getenv("TAVEK_TEST_PG_URI");
  if (uri == nullptr || *uri == '\0') return std::nullopt;
  return std::string{uri};
}

TempDir::TempDir() {
  auto pattern = (std::filesystem::temp_directory_path() / "tavek-test.XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so `pattern` holds the real path
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary dir");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code reports a failed removal without throwing, as a destructor
  // must not throw.
  std::filesystem::remove_all(path_, ignored);
}

TestDatabase::TestDatabase(Engine engine) : engine_{engine} {
  if (engine_ == Engine::kSqlite) {
    db_ = (dir_.path() / "payroll.sqlite").string();
    return;
  }
  static std::atomic<int> made{0};
  // The process id keeps test programs running side by side apart, and the counter does so for the
  // databases within one program.
  name_ = fmt::format("tavek_test_{}_{}", ::getpid(), made++);
  const auto cluster = pg_cluster_uri().value();
  // This goes through the maintenance database, because the new one must exist before anything can
  // connect to it. PostgreSQL refuses CREATE DATABASE inside a transaction block, so none is
  // opened here.
  open_database(cluster)->execute(fmt::format("CREATE DATABASE {}", name_));
  db_ = with_database(cluster, name_);
}

TestDatabase::~TestDatabase() {
  if (engine_ != Engine::kPostgres) return;
  try {
    // FORCE ends sessions still connected to the database, such as those of a program that was
    // killed; without it PostgreSQL would refuse the drop.
    open_database(pg_cluster_uri().value())
        ->execute(fmt::format("DROP DATABASE IF EXISTS {} WITH (FORCE)", name_));
  } catch (const DbError&) {
    // The throwaway cluster goes with its databases.
  }
}

std::string dump(Connection& connection, Times times, Audit audit) {
  std::string text;
  auto version = connection.query("SELECT version FROM schema_version");
  while (version->next()) text += fmt::format("schema_version {}\n", version->integer(0));
  std::vector<const Table*> all;
  for (const auto& table : tables()) all.push_back(&table);
  for (const auto& table : run_tables()) all.push_back(&table);
  for (const auto& table : servicing_tables()) {
    if (audit == Audit::kKept || table.name != "auditoria") all.push_back(&table);
  }
  // What differs between two databases that ran the same commands: when,
  // who, and the options (which name the database).
  const auto left_out = [](std::string_view name) {
    return name == "liquidada" || name == "cerrado" || name == "registrado" || name == "cuando" ||
           name == "usuario" || name == "usuario_bd" || name == "opciones";
  };
  for (const auto* each : all) {
    const auto& table = *each;
    std::vector<std::string> order;
    // Ordering by every column position, "1, 2, 3" for three columns, makes the text independent
    // of the order in which the engine stores its rows.
    for (std::size_t i = 1; i <= table.columns.size(); ++i) order.push_back(fmt::format("{}", i));
    auto rows = connection.query(
        fmt::format("SELECT * FROM {} ORDER BY {}", table.name, fmt::join(order, ", ")));
    text += fmt::format("== {}\n", table.name);
    while (rows->next()) {
      std::vector<std::string> values;
      for (std::size_t c = 0; c < table.columns.size(); ++c) {
        const auto name = table.columns[c].name;
        // The column keeps its place with a fixed word, so a null and a set time look alike here.
        if (times == Times::kLeftOut && left_out(name))
          values.emplace_back("(time)");
        else
          values.push_back(dump_value(*rows, static_cast<int>(c), table.columns[c].kind));
      }
      text += fmt::format("{}\n", fmt::join(values, "|"));
    }
  }
  return text;
}

void create_demo(Connection& connection) {
  connection.begin_write();
  Transaction transaction{connection};
  // The tables must exist before the demo rows go in, and one commit covers both.
  init_schema(connection);
  load_demo(connection);
  transaction.commit();
}

void unpartition_period_tables(Connection& connection) {
  if (connection.engine() != Engine::kPostgres) return;
  for (const auto* table : {"liquidacion", "contabilizacion"}) {
    // LIKE copies columns, constraints and indexes but not the partitioning. The old table has to
    // go before the copy can take its name, and the key's index is renamed because it was made
    // under the copy's name.
    for (const auto& statement : {
             "CREATE TABLE {0}_plano (LIKE {0} INCLUDING ALL)",
             "INSERT INTO {0}_plano SELECT * FROM {0}",
             "DROP TABLE {0}",
             "ALTER TABLE {0}_plano RENAME TO {0}",
             "ALTER INDEX {0}_plano_pkey RENAME TO {0}_pkey",
         })
      connection.execute(fmt::format(fmt::runtime(statement), table));
  }
}

void drop_entry_digests(Connection& connection) {
  connection.execute("ALTER TABLE contabilizacion DROP COLUMN huella_asientos");
}

Process::Process(const Launch& launch) {
  // The first argument is also the path given to execve, which does not search PATH.
  std::vector<std::string> argv_text{launch.binary.string()};
  argv_text.insert(argv_text.end(), launch.args.begin(), launch.args.end());
  const auto argv = null_terminated(argv_text);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.insert(env_text.end(), launch.env.begin(), launch.env.end());
  const auto envp = null_terminated(env_text);
  const auto out = launch.out.empty() ? dir_.path() / "out" : launch.out;
  const auto err = dir_.path() / "err";

  // Made before the fork so that both processes hold the pipe and each can close its own ends.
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
    // A child that cannot open its files or start the binary leaves with status 127, so the test
    // sees an exit status and no exception.
    if (in_fd < 0 || out_fd < 0 || err_fd < 0) ::_exit(127);
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    // While the child held this end the pipe would still have a reader, and its writes would
    // succeed until the pipe was full.
    if (launch.out_to_gone_reader) ::close(gone_reader[0]);
    // SIGPIPE as a shell leaves it, whatever this process does with it.
    ::signal(SIGPIPE, SIG_DFL);
    if (launch.file_size_limit) {
      // A write past the limit then fails with EFBIG instead of a signal.
      ::signal(SIGXFSZ, SIG_IGN);
      // The hard limit is set along with the soft one, so an unprivileged program cannot raise it
      // again. It also covers the files that take its output.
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
    // Set only when the process has an output file of its own; otherwise finish() leaves
    // Ended::out empty.
    out_file_ = out;
  }
}

Process::~Process() {
  // Once the end has been collected the system may give the process id to another process, so no
  // signal may be sent.
  if (ended_) return;
  ::kill(pid_, SIGKILL);
  // Collects the killed child, so no zombie stays behind and its files are no longer in use when
  // the directory is removed.
  wait();
}

bool Process::wait_stopped() {
  if (ended_) return false;
  int status = 0;
  // WUNTRACED makes waitpid report a stop as well as an end. This call blocks and takes no memory
  // readings.
  if (::waitpid(pid_, &status, WUNTRACED) != pid_) throw std::runtime_error("waitpid failed");
  if (WIFSTOPPED(status)) return true;
  finish(status);
  return false;
}

void Process::resume() { ::kill(pid_, SIGCONT); }

// For a child whose end has not been collected yet; after that the id may belong to another
// process.
void Process::send(int number) { ::kill(pid_, number); }

bool Process::ended() {
  if (ended_) return true;
  int status = 0;
  const auto waited = ::waitpid(pid_, &status, WNOHANG);
  if (waited < 0) throw std::runtime_error("waitpid failed");
  // With WNOHANG waitpid gives 0 while the child is still running.
  if (waited != pid_) return false;
  finish(status);
  return true;
}

Ended Process::wait() {
  // The child's ru_maxrss would count the memory of this process, which it
  // held from the fork to the exec; the program's own peak is the high-water
  // mark of its memory map, read while it runs.
  using namespace std::chrono_literals;
  // A stop is not noticed here, so a stopped child must be resumed first or the loop goes on.
  while (!ended_) {
    int status = 0;
    const auto waited = ::waitpid(pid_, &status, WNOHANG);
    if (waited < 0) throw std::runtime_error("waitpid failed");
    if (waited == pid_) {
      finish(status);
      break;
    }
    // The peak is the highest reading taken every 10 ms or so; a program that ends before the
    // first reading leaves it at 0.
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
    // stol skips the blanks and stops at the unit, so "VmHWM:   5120 kB" gives 5120.
    if (started && line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

void Process::finish(int status) {
  // Exit status 3 gives {3, 0} and an end by SIGKILL gives {-1, 9}. The files are read only now,
  // when the child can write no more to them.
  ended_ = Ended{.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                 .signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0,
                 .out = out_file_.empty() ? std::string{} : read_file(out_file_),
                 .err = read_file(dir_.path() / "err"),
                 .max_rss_kb = max_rss_kb_};
}

Launch tavek(std::vector<std::string> args) {
  return {.binary = TAVEK_BINARY, .args = std::move(args)};
}

RunResult run_tavek(const std::vector<std::string>& args) {
  // The temporary Process and its directory are gone after this statement; the output survives
  // because wait() returns a copy.
  auto ended = Process{tavek(args)}.wait();
  return {.status = ended.exit_status, .out = std::move(ended.out), .err = std::move(ended.err)};
}

MemoryRun liquidate_in_memory(Connection& db, std::string_view period) {
  host::MemoryHost memory;
  host::ResultQueue queue;
  host::ThreadHost thread;
  memory.attach(thread, queue);

  const std::array<Value, 1> by_period{std::string{period}};
  auto cpr = db.query(
      "SELECT cpr.tipo_nomina, cpr.f_ini, cpr.f_fin, tnm.div_adic, tnm.mult_adic, tnm.dias_p "
      "FROM cpr JOIN tnm ON tnm.tipo_nomina = cpr.tipo_nomina WHERE cpr.periodo = $1",
      by_period);
  // The inner join also gives no row when the period's payroll type is missing from tnm.
  if (!cpr->next()) throw std::runtime_error("no such period");
  const ColumnIndex at_period{*cpr};
  const auto payroll_type = cpr->text(at_period["tipo_nomina"]);
  thread.CPR = read_cpr(*cpr, at_period);
  thread.TNM = read_tnm(*cpr, at_period);
  const std::array<Value, 1> by_type{payroll_type};

  // Only the parameters are limited to the payroll type; variables, balances and ledger are loaded
  // whole.
  auto parameters = db.query("SELECT nombre, valor FROM parametro WHERE tipo_nomina = $1", by_type);
  while (parameters->next()) memory.parameters[parameters->text(0)] = parameters->text(1);
  auto variables = db.query("SELECT concepto, variable, valor FROM variable_concepto");
  while (variables->next())
    memory.concept_variables[variables->text(0)][variables->text(1)] = variables->text(2);
  auto balances = db.query("SELECT n_prestamo, concepto, saldo FROM saldo");
  while (balances->next())
    memory.balances[balances->text(0)][balances->text(1)] = balances->real(2);
  auto ledger = db.query("SELECT * FROM lib ORDER BY empleado, n_prestamo, fecha");
  const ColumnIndex at_lib{*ledger};
  while (ledger->next()) {
    memory.ledger.push_back({.EMPLEADO = ledger->text(at_lib["empleado"]),
                             .N_PRESTAMO = ledger->text(at_lib["n_prestamo"]),
                             .row = read_lib(*ledger, at_lib)});
  }

  MemoryRun reference;
  // The order by loan number is the one stored_entries uses. The inner join passes over a loan
  // whose class has no row in cmp.
  auto loans = db.query(
      "SELECT msp.*, cmp.cpto_k, cmp.cpto_i, cmp.vlr_i_exc, cmp.cpto_adic, cmp.vlr_min_adic "
      "FROM msp JOIN cmp ON cmp.clase = msp.clase WHERE msp.tipo_nomina = $1 "
      "ORDER BY msp.n_prestamo",
      by_type);
  const ColumnIndex at{*loans};
  while (loans->next()) {
    thread.MSP = read_msp(*loans, at);
    thread.CMP = read_cmp(*loans, at);
    const std::string n_prestamo{thread.MSP.N_Prestamo.view()};
    // Cleared for each loan, so that the last store and the trace lines read below belong to this
    // loan alone.
    memory.stores.clear();
    memory.trace.clear();
    {
      // The braces end the binding as soon as the call returns.
      const host::ThreadBinding binding{thread};
      TAVEK();
    }
    // The procedure leaves its failure in the thread's record, so without this check a failed loan
    // would look like one with fewer entries.
    if (thread.failure) std::rethrow_exception(thread.failure);
    for (const auto& entry : queue.take(&thread))
      reference.entries.push_back({n_prestamo, std::string{entry.concept_code()}, entry.value()});
    // A loan for which nothing was stored gets no key in the map.
    if (!memory.stores.empty()) reference.stored[n_prestamo] = memory.stores.back();
    for (const auto& line : memory.trace) reference.trace.emplace_back(host::trim_right(line));
  }
  return reference;
}

std::vector<Entry> stored_entries(Connection& db, std::string_view period) {
  const std::array<Value, 1> params{std::string{period}};
  // Entry compares valor exactly, so a rounding difference from the in-memory run shows as a
  // mismatch.
  auto rows = db.query(
      "SELECT n_prestamo, concepto, valor FROM liquidacion WHERE periodo = $1 "
      "ORDER BY n_prestamo, orden",
      params);
  std::vector<Entry> entries;
  while (rows->next()) entries.push_back({rows->text(0), rows->text(1), rows->real(2)});
  return entries;
}

std::map<std::string, host::MspRecord> loans(Connection& db) {
  // No order is needed in the query, as the map sorts by loan number.
  auto rows = db.query("SELECT * FROM msp");
  const ColumnIndex at{*rows};
  std::map<std::string, host::MspRecord> all;
  while (rows->next()) {
    auto loan = read_msp(*rows, at);
    all[std::string{loan.N_Prestamo.view()}] = loan;
  }
  return all;
}

void DemoPayrollTest::SetUp() {
  // GTEST_SKIP returns from SetUp, so no TestDatabase is made; its constructor would throw without
  // a cluster URI.
  if (GetParam() == Engine::kPostgres && !pg_cluster_uri())
    GTEST_SKIP() << "TAVEK_TEST_PG_URI is not set";
  database_ = std::make_unique<TestDatabase>(GetParam());
  const auto init = run_tavek({"init", "--db", db(), "--demo"});
  ASSERT_EQ(init.status, 0) << init.err;
}

}  // namespace sqlhost::testing
