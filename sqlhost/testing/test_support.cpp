#include "sqlhost/test_support.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "deduction/procedure.h"
#include "memhost/memory_host.h"
#include "rows/record_io.h"
#include "sqlhost/demo.h"
#include "sqlhost/schema.h"

extern char** environ;

namespace sqlhost::testing {

namespace {

// The URI of another database of the same cluster.
std::string with_database(std::string_view uri, std::string_view name) {
  const auto authority = uri.find("://") + 3;
  const auto path = std::min(uri.find_first_of("/?", authority), uri.size());
  const auto query = std::min(uri.find('?', authority), uri.size());
  return fmt::format("{}/{}{}", uri.substr(0, path), name, uri.substr(query));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string dump_value(const Rows& rows, int column, Kind kind) {
  if (rows.is_null(column)) return "NULL";
  switch (kind) {
    case Kind::kText:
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
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary dir");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

TestDatabase::TestDatabase(Engine engine) : engine_{engine} {
  if (engine_ == Engine::kSqlite) {
    db_ = (dir_.path() / "payroll.sqlite").string();
    return;
  }
  static std::atomic<int> made{0};
  name_ = fmt::format("tavek_test_{}_{}", ::getpid(), made++);
  const auto cluster = pg_cluster_uri().value();
  open_database(cluster)->execute(fmt::format("CREATE DATABASE {}", name_));
  db_ = with_database(cluster, name_);
}

TestDatabase::~TestDatabase() {
  if (engine_ != Engine::kPostgres) return;
  try {
    open_database(pg_cluster_uri().value())
        ->execute(fmt::format("DROP DATABASE IF EXISTS {} WITH (FORCE)", name_));
  } catch (const DbError&) {
    // The throwaway cluster goes with its databases.
  }
}

std::string dump(Connection& connection) {
  std::string text;
  auto version = connection.query("SELECT version FROM schema_version");
  while (version->next()) text += fmt::format("schema_version {}\n", version->integer(0));
  for (const auto& table : tables()) {
    std::vector<std::string> order;
    for (std::size_t i = 1; i <= table.columns.size(); ++i) order.push_back(fmt::format("{}", i));
    auto rows = connection.query(
        fmt::format("SELECT * FROM {} ORDER BY {}", table.name, fmt::join(order, ", ")));
    text += fmt::format("== {}\n", table.name);
    while (rows->next()) {
      std::vector<std::string> values;
      for (std::size_t c = 0; c < table.columns.size(); ++c)
        values.push_back(dump_value(*rows, static_cast<int>(c), table.columns[c].kind));
      text += fmt::format("{}\n", fmt::join(values, "|"));
    }
  }
  return text;
}

void create_demo(Connection& connection) {
  connection.begin_write();
  Transaction transaction{connection};
  init_schema(connection);
  load_demo(connection);
  transaction.commit();
}

Child::Child(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const auto out = dir_.path() / "out";
  const auto err = dir_.path() / "err";
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv_text{TAVEK_BINARY};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, TAVEK_BINARY, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " TAVEK_BINARY);
  pid_ = pid;
}

Child::~Child() {
  if (status_) return;
  kill();
  wait();
}

void Child::kill() { ::kill(pid_, SIGKILL); }

int Child::wait() {
  if (!status_) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = status;
  }
  return *status_;
}

bool Child::ended() {
  if (status_) return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  status_ = status;
  return true;
}

RunResult Child::result() {
  const int status = wait();
  return {.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1,
          .out = read_file(dir_.path() / "out"),
          .err = read_file(dir_.path() / "err")};
}

RunResult run_tavek(const std::vector<std::string>& args) { return Child{args}.result(); }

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
  if (!cpr->next()) throw std::runtime_error("no such period");
  const ColumnIndex at_period{*cpr};
  const auto payroll_type = cpr->text(at_period["tipo_nomina"]);
  thread.CPR = read_cpr(*cpr, at_period);
  thread.TNM = read_tnm(*cpr, at_period);
  const std::array<Value, 1> by_type{payroll_type};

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
    memory.stores.clear();
    memory.trace.clear();
    {
      const host::ThreadBinding binding{thread};
      TAVEK();
    }
    if (thread.failure) std::rethrow_exception(thread.failure);
    for (const auto& entry : queue.take(&thread))
      reference.entries.push_back({n_prestamo, std::string{entry.concept_code()}, entry.value()});
    if (!memory.stores.empty()) reference.stored[n_prestamo] = memory.stores.back();
    for (const auto& line : memory.trace) reference.trace.emplace_back(host::trim_right(line));
  }
  return reference;
}

std::vector<Entry> stored_entries(Connection& db, std::string_view period) {
  const std::array<Value, 1> params{std::string{period}};
  auto rows = db.query(
      "SELECT n_prestamo, concepto, valor FROM liquidacion WHERE periodo = $1 "
      "ORDER BY n_prestamo, orden",
      params);
  std::vector<Entry> entries;
  while (rows->next()) entries.push_back({rows->text(0), rows->text(1), rows->real(2)});
  return entries;
}

std::map<std::string, host::MspRecord> loans(Connection& db) {
  auto rows = db.query("SELECT * FROM msp");
  const ColumnIndex at{*rows};
  std::map<std::string, host::MspRecord> all;
  while (rows->next()) {
    auto loan = read_msp(*rows, at);
    all[std::string{loan.N_Prestamo.view()}] = loan;
  }
  return all;
}

}  // namespace sqlhost::testing
