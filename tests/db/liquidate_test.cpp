// SPDX-License-Identifier: Apache-2.0
// The `tavek` program end to end, on both engines: init, import and
// liquidate, checked against the procedure run loan by loan on the
// in-memory host, and against the database as it was before a run that
// failed or was killed.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "deduction/ledger_statement.h"
#include "sqlhost/liquidation.h"
#include "sqlhost/payroll_support.h"
#include "sqlhost/schema.h"
#include "sqlhost/test_support.h"

namespace sqlhost {
namespace {

using testing::run_tavek;
using testing::RunResult;
using testing::TestDatabase;

constexpr const char* kMonthly = "2024-02-MEN";
constexpr const char* kFortnight = "2024-02-Q2";

std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::ifstream in{path};
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream{path, std::ios::binary} << text;
}

class EngineTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::kPostgres && !testing::pg_cluster_uri())
      GTEST_SKIP() << "TAVEK_TEST_PG_URI is not set";
    database_ = std::make_unique<TestDatabase>(GetParam());
  }

  const std::string& db() const { return database_->db(); }
  std::unique_ptr<Connection> connect() const { return database_->open(); }
  std::filesystem::path file(std::string_view name) const { return database_->file(name); }
  std::string dump_now() const { return testing::dump(*connect()); }
  // The database's tables, by name.
  std::vector<std::string> table_names() const {
    auto rows = connect()->query(
        GetParam() == Engine::kSqlite
            ? "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY 1"
            : "SELECT tablename::text FROM pg_tables WHERE schemaname = current_schema() "
              "ORDER BY 1");
    std::vector<std::string> names;
    while (rows->next()) names.push_back(rows->text(0));
    return names;
  }

  // The demo payroll, made by the program itself.
  void init_demo() {
    const auto run = run_tavek({"init", "--db", db(), "--demo"});
    ASSERT_EQ(run.status, 0) << run.err;
  }

  // Tracing on for the interest concepts of housing and free-purpose loans.
  void trace_on() {
    connect()->execute(
        "INSERT INTO variable_concepto (concepto, variable, valor) "
        "VALUES ('I100', 'MSP:TAVEK', '1'), ('I300', 'MSP:TAVEK', '1')");
  }

  RunResult liquidate(const std::string& period, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"liquidate", "--db", db(), "--period", period};
    args.insert(args.end(), more.begin(), more.end());
    return run_tavek(args);
  }

  std::unique_ptr<TestDatabase> database_;
};

INSTANTIATE_TEST_SUITE_P(Sqlite, EngineTest, ::testing::Values(Engine::kSqlite),
                         testing::EngineName{});
INSTANTIATE_TEST_SUITE_P(Pg, EngineTest, ::testing::Values(Engine::kPostgres),
                         testing::EngineName{});

// --- The liquidation against the in-memory host ------------------------------

TEST_P(EngineTest, LiquidationMatchesTheMemoryHostWithOneThreadAndMany) {
  for (const unsigned threads : {1U, 4U}) {
    SCOPED_TRACE(fmt::format("{} threads", threads));
    // A fresh payroll for each thread count: a run stores installments.
    database_ = std::make_unique<TestDatabase>(GetParam());
    init_demo();
    trace_on();
    for (const auto* period : {kMonthly, kFortnight}) {
      SCOPED_TRACE(period);
      const auto before = [&] {
        const auto c = connect();
        return std::pair{testing::liquidate_in_memory(*c, period), testing::loans(*c)};
      }();
      const auto& [reference, loans_before] = before;
      const auto trace = file(fmt::format("{}.trace", period));
      const auto run = liquidate(period, {"--threads", std::to_string(threads), "--trace",
                                          trace.string(), "--format", "csv"});
      ASSERT_EQ(run.status, 0) << run.err;

      const auto c = connect();
      EXPECT_EQ(testing::stored_entries(*c, period), reference.entries);
      for (const auto& [n_prestamo, loan] : testing::loans(*c)) {
        const auto stored = reference.stored.find(n_prestamo);
        EXPECT_EQ(loan,
                  stored != reference.stored.end() ? stored->second : loans_before.at(n_prestamo))
            << n_prestamo;
      }
      EXPECT_EQ(lines_of(trace), reference.trace);
      // One csv line per entry, after the header.
      std::istringstream out{run.out};
      std::size_t lines = 0;
      for (std::string line; std::getline(out, line);) ++lines;
      EXPECT_EQ(lines, reference.entries.size() + 1) << run.out;
      EXPECT_NE(run.err.find(fmt::format("period {}:", period)), std::string::npos) << run.err;
    }
  }
}

TEST_P(EngineTest, RerunningAPeriodReplacesItsEntries) {
  init_demo();
  // Entries of an earlier run of each period, one of them on a loan that
  // gets no entry at all now.
  connect()->execute(
      "INSERT INTO liquidacion (periodo, n_prestamo, orden, empleado, concepto, valor) VALUES "
      "('2024-02-MEN', 'P24004', 9, 'E0122', 'OLD', 1), "
      "('2024-02-Q2', 'P24013', 1, 'E0127', 'OLD', 2)");
  const auto rerun = [&] {
    const auto reference = testing::liquidate_in_memory(*connect(), kMonthly);
    const auto run = liquidate(kMonthly);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(testing::stored_entries(*connect(), kMonthly), reference.entries);
  };
  rerun();
  rerun();  // the same again, not twice as much
  // A correction between runs: a balance that had been left out.
  connect()->execute(
      "INSERT INTO saldo (n_prestamo, concepto, saldo) VALUES ('P24012', 'K300', 1)");
  rerun();
  // The other period's entries are not touched.
  EXPECT_EQ(testing::stored_entries(*connect(), kFortnight),
            (std::vector<testing::Entry>{{"P24013", "OLD", 2}}));
}

// On PostgreSQL each period's entries and postings live in a partition of
// their own, which a run fills as a table apart and puts in place of the
// old one; rows written outside a run go through the parent, into the
// period's partition or the default one, and are checked as they go.
TEST_P(EngineTest, APeriodsRowsLiveInAPartitionThatEachRunReplaces) {
  if (GetParam() == Engine::kSqlite) GTEST_SKIP() << "SQLite keeps no partitions";
  init_demo();
  const auto c = connect();
  const auto count = [&](const std::string& sql) {
    auto rows = c->query(sql);
    rows->next();
    return rows->integer(0);
  };
  // Each partition of a table with its bounds, and the tables besides.
  const auto partitions = [&](std::string_view table) {
    auto rows = c->query(
        "SELECT c.relname || ' ' || pg_get_expr(c.relpartbound, c.oid) FROM pg_inherits i "
        "JOIN pg_class c ON c.oid = i.inhrelid WHERE i.inhparent = $1::regclass ORDER BY 1",
        std::array<Value, 1>{std::string{table}});
    std::vector<std::string> all;
    while (rows->next()) all.push_back(rows->text(0));
    return all;
  };
  const auto tables = [&] {
    return count("SELECT count(*) FROM pg_tables WHERE schemaname = current_schema()");
  };
  // An entry of an earlier run, written outside one: it goes into the
  // default partition, and the run replaces it.
  c->execute(
      "INSERT INTO liquidacion (periodo, n_prestamo, orden, empleado, concepto, valor) VALUES "
      "('2024-02-MEN', 'P24004', 9, 'E0122', 'OLD', 1)");
  EXPECT_EQ(count("SELECT count(*) FROM liquidacion_default"), 1);
  const auto reference = testing::liquidate_in_memory(*c, kMonthly);
  const auto run = [&](const std::string& period) {
    const auto done = liquidate(period);
    ASSERT_EQ(done.status, 0) << done.err;
  };
  run(kMonthly);
  EXPECT_EQ(testing::stored_entries(*c, kMonthly), reference.entries);
  EXPECT_EQ(count("SELECT count(*) FROM liquidacion_default"), 0);
  // The partitions are named by the code's bytes in hexadecimal.
  const std::vector<std::string> entry_partitions{
      "liquidacion_default DEFAULT",
      "liquidacion_p323032342d30322d4d454e FOR VALUES IN ('2024-02-MEN')"};
  EXPECT_EQ(partitions("liquidacion"), entry_partitions);
  EXPECT_EQ(partitions("contabilizacion"),
            (std::vector<std::string>{
                "contabilizacion_default DEFAULT",
                "contabilizacion_p323032342d30322d4d454e FOR VALUES IN ('2024-02-MEN')"}));
  EXPECT_EQ(count("SELECT count(*) FROM liquidacion_p323032342d30322d4d454e"),
            static_cast<std::int64_t>(reference.entries.size()));
  EXPECT_EQ(count("SELECT count(*) FROM contabilizacion WHERE periodo = '2024-02-MEN'"),
            count("SELECT count(*) FROM msp WHERE tipo_nomina = 'MEN'"));
  // The new partitions' keys are parts of their tables' keys.
  EXPECT_EQ(count("SELECT count(*) FROM pg_inherits WHERE inhparent IN "
                  "('liquidacion_pkey'::regclass, 'contabilizacion_pkey'::regclass)"),
            4);
  const auto tables_after_run = tables();

  // Outside a run, rows of the period go into its partition, checked as
  // before.
  const struct {
    const char* what;
    const char* statement;
    const char* message;  // empty: taken
  } outside[] = {
      {"an entry naming no loan",
       "INSERT INTO liquidacion (periodo, n_prestamo, orden, empleado, concepto, valor) "
       "VALUES ('2024-02-MEN', 'P24004', 90, 'E9', 'OLD', 1)",
       "an entry names loan P24004 of employee E9, which does not exist"},
      {"an entry whose key the run wrote",
       "INSERT INTO liquidacion (periodo, n_prestamo, orden, empleado, concepto, valor) "
       "SELECT periodo, n_prestamo, orden, empleado, concepto, valor FROM liquidacion LIMIT 1",
       "duplicate key"},
      {"a posting of a loan the run posted",
       "INSERT INTO contabilizacion SELECT * FROM contabilizacion LIMIT 1", "duplicate key"},
      {"an entry that names what exists",
       "INSERT INTO liquidacion (periodo, n_prestamo, orden, empleado, concepto, valor) "
       "VALUES ('2024-02-MEN', 'P24004', 90, 'E0122', 'OLD', 1)",
       ""},
  };
  for (const auto& o : outside) {
    SCOPED_TRACE(o.what);
    try {
      c->execute(o.statement);
      EXPECT_STREQ(o.message, "") << "taken";
    } catch (const DbError& e) {
      EXPECT_NE(std::string{e.what()}.find(o.message), std::string::npos) << e.what();
      EXPECT_STRNE(o.message, "");
    }
  }
  EXPECT_EQ(count("SELECT count(*) FROM liquidacion_p323032342d30322d4d454e WHERE orden = 90"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM liquidacion_default"), 0);

  // A re-run puts a new partition in place of the old one: the entry
  // written outside the run goes, and no table is left over.
  run(kMonthly);
  EXPECT_EQ(testing::stored_entries(*c, kMonthly), reference.entries);
  EXPECT_EQ(partitions("liquidacion"), entry_partitions);
  EXPECT_EQ(tables(), tables_after_run);

  // A code that would change SQL spliced into it names a table all the
  // same, and reaches SQL as nothing but a value.
  const std::string odd = "q'\"); \u00f1";
  c->execute("UPDATE cpr SET periodo = $1 WHERE periodo = '2024-02-Q2'", std::array<Value, 1>{odd});
  const auto odd_reference = testing::liquidate_in_memory(*c, odd);
  ASSERT_FALSE(odd_reference.entries.empty());
  run(odd);
  EXPECT_EQ(testing::stored_entries(*c, odd), odd_reference.entries);
  EXPECT_EQ(count("SELECT count(*) FROM liquidacion_p712722293b20c3b1"),
            static_cast<std::int64_t>(odd_reference.entries.size()));
  EXPECT_EQ(testing::stored_entries(*c, kMonthly), reference.entries);
}

TEST_P(EngineTest, ADryRunShowsTheEntriesAndWritesNothing) {
  init_demo();
  const auto reference = testing::liquidate_in_memory(*connect(), kMonthly);
  const auto before = dump_now();
  const auto out = file("entries.json");
  const auto run = liquidate(kMonthly, {"--dry-run", "--format", "json", "--out", out.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(dump_now(), before);
  EXPECT_NE(run.err.find("dry run: nothing was written"), std::string::npos) << run.err;
  std::ifstream in{out};
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().front(), '[');
  std::size_t objects = 0;
  for (auto at = text.str().find("\"concepto\""); at != std::string::npos;
       at = text.str().find("\"concepto\"", at + 1))
    ++objects;
  EXPECT_EQ(objects, reference.entries.size());
}

// --- Bad input ------------------------------------------------------------------

struct BadImport {
  const char* name;
  const char* table;
  std::string csv;
  std::string message;  // what the error must say, after the file name
};

TEST_P(EngineTest, ABadRowStopsTheWholeImportAndSaysWhere) {
  init_demo();
  const std::string loans = "empleado,n_prestamo,clase,tipo_nomina,f_prestamo,amortizacion\n";
  const BadImport cases[] = {
      {"bad date", "msp", loans + "E1,N1,VIV,MEN,2024-01-15,30\nE1,N2,VIV,MEN,2023-02-30,30\n",
       ":3:5: f_prestamo: \"2023-02-30\" is not a date"},
      {"text too long", "msp", loans + "E123456789012345678901,N1,VIV,MEN,2024-01-15,30\n",
       ":2:1: empleado: is 22 bytes long; at most 20 fit"},
      {"missing class", "msp", loans + "E1,N1,NOPE,MEN,2024-01-15,30\n",
       ":2:3: there is no loan class (cmp) with clase = NOPE"},
      {"duplicate key in the file", "msp",
       loans + "E1,N1,VIV,MEN,2024-01-15,30\nE2,N1,VIV,MEN,2024-01-15,30\n",
       ":3:2: duplicate key n_prestamo = N1: line 2 has it too"},
      {"duplicate key in the database", "msp", loans + "E1,P24001,VIV,MEN,2024-01-15,30\n",
       ":2:2: the database already holds a loan with n_prestamo = P24001"},
      {"too few fields", "msp", loans + "\"E1,x\",N1,VIV,MEN,2024-01-15\n",
       ":2:6: the row has 5 fields; the header names 6"},
      {"unknown column", "msp", "empleado,n_prestamo,klass\n", ":1:3: table msp has no column"},
      {"required column left out", "msp", "empleado,clase\n",
       ":1:1: the header must name column n_prestamo"},
      {"not a number", "cmp", "clase,vlr_i_exc\nNEW,\"1.2.3\"\n",
       ":2:2: vlr_i_exc: \"1.2.3\" is not a finite number"},
      {"no days between installments", "msp", loans + "E1,N1,VIV,MEN,2024-01-15,0\n",
       ":2:6: amortizacion: 0 must be greater than 0"},
      {"period ending before it starts", "cpr",
       "periodo,tipo_nomina,f_ini,f_fin\n2024-03,MEN,2024-03-31,2024-03-01\n",
       ":2:4: f_fin 2024-03-01 is before f_ini 2024-03-31"},
      {"quote never closed", "cmp", "clase,nombre\nA1,ok\nA2,\"open\n", ":3:2: the quoted field"},
      {"unknown table", "loans", "x\n", "there is no table \"loans\""},
  };
  const auto before = dump_now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto csv = file("input.csv");
    write_file(csv, c.csv);
    const auto run = run_tavek({"import", "--db", db(), c.table, csv.string()});
    EXPECT_EQ(run.status, 6);  // the input was refused
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(dump_now(), before);
  }
}

TEST_P(EngineTest, ImportTakesQuotedFieldsAsWritten) {
  init_demo();
  const auto csv = file("classes.csv");
  write_file(csv,
             "clase,nombre,cpto_k,vlr_i_exc\r\n"
             "AUX,\"Auxilio, \"\"rapido\"\"\",K600,\" 1500.5 \"\r\n"
             "AUY,\"dos\nlineas\",K700,0\r\n");
  const auto run = run_tavek({"import", "--db", db(), "CMP", csv.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Imported 2 rows into cmp"), std::string::npos);
  auto rows = connect()->query(
      "SELECT nombre, cpto_k, vlr_i_exc, cpto_i FROM cmp WHERE clase IN ('AUX', 'AUY') "
      "ORDER BY clase");
  ASSERT_TRUE(rows->next());
  EXPECT_EQ(rows->text(0), "Auxilio, \"rapido\"");
  EXPECT_EQ(rows->text(1), "K600");
  EXPECT_EQ(rows->real(2), 1500.5);
  EXPECT_EQ(rows->text(3), "");  // left out: blank
  ASSERT_TRUE(rows->next());
  EXPECT_EQ(rows->text(0), "dos\nlineas");
}

// A run reads a block's ledger movements from the ledger's index alone,
// which PostgreSQL does only on pages it knows visible to all; and its
// planner chooses the block queries' plans by the tables' samples. An import
// leaves its table so, not waiting for autovacuum.
TEST_P(EngineTest, AnImportedTableIsReadyForTheNextRunAtOnce) {
  if (GetParam() == Engine::kSqlite) GTEST_SKIP() << "SQLite reads its b-trees as written";
  init_demo();
  std::string movements = "empleado,n_prestamo,fecha,codigo,valor\n";
  for (int year : {2022, 2023})
    for (int month = 1; month <= 12; ++month)
      for (int day = 1; day <= 25; ++day)
        movements += fmt::format("E0101,P24001,{}-{:02}-{:02},ABONO,10\n", year, month, day);
  const auto csv = file("ledger.csv");
  write_file(csv, movements);
  const auto run = run_tavek({"import", "--db", db(), "lib", csv.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  auto lib = connect()->query(
      "SELECT relpages, relallvisible, reltuples FROM pg_class WHERE relname = 'lib'");
  ASSERT_TRUE(lib->next());
  EXPECT_GT(lib->integer(0), 1);
  EXPECT_EQ(lib->integer(1), lib->integer(0));  // every page known visible to all
  EXPECT_GE(lib->real(2), 600);                 // sampled (never sampled: -1)
}

// Settling waits for no one: a table that another transaction holds locked,
// as a run holds the loans, is left to autovacuum.
TEST_P(EngineTest, SettlingSkipsATableHeldLocked) {
  if (GetParam() == Engine::kSqlite) GTEST_SKIP() << "SQLite settles nothing";
  const auto db = connect();
  db->execute("CREATE TABLE settle_probe (x integer) WITH (autovacuum_enabled = false)");
  db->execute("INSERT INTO settle_probe SELECT generate_series(1, 1000)");
  db->execute("SET lock_timeout = 0");  // a vacuum that waited would wait for the watchdog
  const auto sampled = [&] {
    auto rows = db->query("SELECT reltuples FROM pg_class WHERE relname = 'settle_probe'");
    return rows->next() && rows->real(0) >= 0;
  };
  auto holder = connect();
  holder->execute("BEGIN");
  holder->execute("LOCK TABLE settle_probe IN SHARE MODE");  // conflicts with a vacuum
  std::atomic<bool> settled{false}, waited_out{false};
  std::jthread watchdog{[&] {
    for (int i = 0; i < 300 && !settled; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds{100});
    waited_out = !settled;
    holder->rollback();
  }};
  settle_loaded_table(*db, "settle_probe");
  settled = true;
  watchdog.join();
  EXPECT_FALSE(waited_out);  // it did not wait for the lock
  EXPECT_FALSE(sampled());
  settle_loaded_table(*db, "settle_probe");
  EXPECT_TRUE(sampled());
}

TEST_P(EngineTest, ImportSplitsFieldsAtTheDelimiterItIsGiven) {
  init_demo();
  const auto csv = file("classes.csv");
  // As a spreadsheet writes it where the decimal mark is a comma.
  write_file(csv, "clase;nombre;vlr_i_exc\r\nAUX;Auxilio, rapido;1500.5\r\nAUY;\"a;b\";0\r\n");
  auto run = run_tavek({"import", "--db", db(), "cmp", csv.string(), "--delimiter", ";"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Imported 2 rows into cmp"), std::string::npos);
  auto rows = connect()->query(
      "SELECT nombre, vlr_i_exc FROM cmp WHERE clase IN ('AUX', 'AUY') ORDER BY clase");
  ASSERT_TRUE(rows->next());
  EXPECT_EQ(rows->text(0), "Auxilio, rapido");
  EXPECT_EQ(rows->real(1), 1500.5);
  ASSERT_TRUE(rows->next());
  EXPECT_EQ(rows->text(0), "a;b");

  write_file(csv, "clase\tnombre\nTAB\tby tab\n");
  run = run_tavek({"import", "--db", db(), "cmp", csv.string(), "--delimiter", "\\t"});
  EXPECT_EQ(run.status, 0) << run.err;

  const auto before = dump_now();
  const struct {
    const char* name;
    std::string csv;
    std::vector<std::string> delimiter;
    int status;
    std::string message;
  } refused[] = {
      // Numbers keep their decimal point whatever separates the fields.
      {"a decimal comma",
       "clase;vlr_i_exc\nNEW;1500,5\n",
       {"--delimiter", ";"},
       6,
       ":2:2: vlr_i_exc: \"1500,5\" is not a finite number (numbers take a decimal point, not a "
       "comma)"},
      {"semicolons read with the default",
       "clase;nombre\nNEW;x\n",
       {},
       6,
       ":1:1: table cmp has no column \"clase;nombre\""},
      {"a quote", "x\n", {"--delimiter", "\""}, 2, "cannot separate fields"},
      {"a line break", "x\n", {"--delimiter", "\n"}, 2, "cannot separate fields"},
      {"two characters", "x\n", {"--delimiter", ";;"}, 2, "\";;\" is not one character"},
      {"none", "x\n", {"--delimiter", ""}, 2, "is not one character"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    write_file(csv, c.csv);
    std::vector<std::string> args{"import", "--db", db(), "cmp", csv.string()};
    args.insert(args.end(), c.delimiter.begin(), c.delimiter.end());
    run = run_tavek(args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(dump_now(), before);
  }
}

TEST_P(EngineTest, APeriodThatDoesNotExistIsRefused) {
  init_demo();
  const auto before = dump_now();
  const auto run = liquidate("2099-01");
  // Refused as every other command refuses a period that does not exist.
  EXPECT_EQ(run.status, 6);
  EXPECT_EQ(run.err,
            "tavek liquidate: the period \"2099-01\" does not exist\nnothing of period 2099-01 "
            "was written\n");
  EXPECT_EQ(dump_now(), before);
}

// On PostgreSQL, where the entries' references are no constraints, the run
// vouches for its entries and checks them all at once before its commit
// when its stores may have changed a loan's key. Here the database itself
// rewrites a loan's employee code as the run stores the loan (a trigger, or
// a rule, of its own), so that the loan's entries name a loan that is not
// there: the run is refused, with nothing written.
TEST_P(EngineTest, EntriesThatNameNoLoanAreRefusedBeforeTheCommit) {
  if (GetParam() == Engine::kSqlite) GTEST_SKIP() << "SQLite keeps the references as constraints";
  init_demo();
  const auto c = connect();
  // Only loans without ledger movements, which would name the old code too.
  c->execute(R"(CREATE FUNCTION rekey_loan(loan text) RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  UPDATE msp SET empleado = 'ZZ' || empleado
   WHERE n_prestamo = loan AND empleado NOT LIKE 'ZZ%'
     AND NOT EXISTS (SELECT 1 FROM lib WHERE lib.n_prestamo = loan);
END $$)");
  c->execute(R"(CREATE FUNCTION rekey() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  PERFORM rekey_loan(NEW.n_prestamo);
  RETURN NULL;
END $$)");
  const struct {
    const char* name;
    const char* make;
    const char* undo;
  } ways[] = {
      {"a trigger",
       "CREATE TRIGGER rekey AFTER UPDATE OF cuota ON msp FOR EACH ROW EXECUTE FUNCTION rekey()",
       "DROP TRIGGER rekey ON msp"},
      {"a rule",
       "CREATE RULE rekey AS ON UPDATE TO msp WHERE NEW.cuota IS DISTINCT FROM OLD.cuota "
       "DO ALSO SELECT rekey_loan(NEW.n_prestamo)",
       "DROP RULE rekey ON msp"},
  };
  for (const auto& way : ways) {
    c->execute(way.make);
    const auto before = dump_now();
    for (const auto* threads : {"1", "4"}) {
      SCOPED_TRACE(fmt::format("{}, {} threads", way.name, threads));
      const auto run = liquidate(kMonthly, {"--threads", threads});
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_NE(run.err.find("the run's entries name rows that are gone: an entry names loan"),
                std::string::npos)
          << run.err;
      EXPECT_NE(run.err.find("which does not exist"), std::string::npos) << run.err;
      EXPECT_EQ(dump_now(), before);
    }
    c->execute(way.undo);
  }
  // With neither, the same stores rekey nothing and the run goes through.
  EXPECT_EQ(liquidate(kMonthly).status, 0);
}

// On PostgreSQL the references of entries and postings are triggers. A
// clerk's role, which may read and write the payroll's tables, partitions
// and all, but owns none of them, stores no entry and no posting that names
// no loan or no period, by any way it has of getting a row in, nor turns
// the checks off; the rows it may write go in, and the program's own runs
// go on as before. So on a database made so, and on one of version 9,
// whose guards took a session's word that it vouched for its rows and read
// whatever tables the session's search path found, once `tavek init` has
// upgraded it.
TEST_P(EngineTest, NoRoleThatOwnsNoTableStoresEntriesOrPostingsNamingNothing) {
  if (GetParam() == Engine::kSqlite) GTEST_SKIP() << "SQLite keeps the references as constraints";
  const auto entry = [](std::string_view table, std::string_view values) {
    return fmt::format(
        "INSERT INTO {} (periodo, n_prestamo, orden, empleado, concepto, valor) VALUES ({})", table,
        values);
  };
  const auto posting = [](std::string_view table, std::string_view period) {
    return fmt::format(
        "INSERT INTO {} (periodo, n_prestamo, huella) VALUES ('{}', 'P24001', "
        "'0123456789abcdef')",
        table, period);
  };
  const auto copy = [](std::string_view table) {
    return fmt::format("COPY {} (periodo, n_prestamo, orden, empleado, concepto, valor) FROM STDIN",
                       table);
  };
  constexpr auto kNoLoan = "'2024-02-MEN', 'NOPE', 1, 'X', 'K100', 5";
  constexpr auto kNoPeriod = "'2099-01', 'P24001', 1, 'E0101', 'K100', 5";
  const auto partition = std::string{"liquidacion_p323032342d30322d4d454e"};  // 2024-02-MEN
  const struct {
    const char* what;
    std::vector<std::string> first;  // each taken
    std::string refused;
    const char* copied;  // the refused statement's rows, for a COPY
    const char* says;
  } ways[] = {
      {"an entry naming no loan, the checks said off as a run once said them",
       {"SET LOCAL tavek.vouched_entries = 'on'"},
       entry("liquidacion", kNoLoan),
       nullptr,
       "an entry names loan NOPE of employee X, which does not exist"},
      {"a posting naming no period, the checks said off",
       {"SET LOCAL tavek.vouched_entries = 'on'"},
       posting("contabilizacion", "2099-01"),
       nullptr,
       "a loan posting names the period 2099-01, which does not exist"},
      {"an entry naming no period",
       {},
       entry("liquidacion", kNoPeriod),
       nullptr,
       "an entry names the period 2099-01, which does not exist"},
      {"an entry straight into the period's partition",
       {},
       entry(partition, kNoLoan),
       nullptr,
       "which does not exist"},
      {"an entry straight into the default partition",
       {},
       entry("liquidacion_default", kNoPeriod),
       nullptr,
       "which does not exist"},
      {"a posting straight into the default partition",
       {},
       posting("contabilizacion_default", "2099-01"),
       nullptr,
       "which does not exist"},
      {"entries changed to name no loan",
       {},
       "UPDATE liquidacion SET empleado = 'X' WHERE periodo = '2024-02-MEN'",
       nullptr,
       "which does not exist"},
      {"postings moved to no period",
       {},
       "UPDATE contabilizacion SET periodo = '2099-01' WHERE periodo = '2024-02-MEN'",
       nullptr,
       "a loan posting names the period 2099-01, which does not exist"},
      {"entries copied in naming no loan",
       {},
       copy("liquidacion"),
       "2024-02-MEN\tNOPE\t1\tX\tK100\t5\n",
       "which does not exist"},
      {"entries copied straight into the period's partition",
       {},
       copy(partition),
       "2024-02-MEN\tNOPE\t1\tX\tK100\t5\n",
       "which does not exist"},
      {"a temporary table standing in for the loans",
       {"CREATE TEMPORARY TABLE msp (n_prestamo text, empleado text)",
        "INSERT INTO msp VALUES ('NOPE', 'X')"},
       entry("liquidacion", kNoLoan),
       nullptr,
       "which does not exist"},
      {"a temporary table standing in for the periods",
       {"CREATE TEMPORARY TABLE cpr (periodo text)", "INSERT INTO cpr VALUES ('2099-01')"},
       posting("contabilizacion", "2099-01"),
       nullptr,
       "which does not exist"},
      {"a temporary table standing in for the entries as their period goes",
       {entry("liquidacion", "'2024-02-Q2', 'P24001', 1, 'E0101', 'K100', 5"),
        "CREATE TEMPORARY TABLE liquidacion (periodo text, n_prestamo text, empleado text)"},
       "DELETE FROM cpr WHERE periodo = '2024-02-Q2'",
       nullptr,
       "period 2024-02-Q2 is named by liquidation entries"},
      {"a table of its own attached as a partition",
       {"CREATE TEMPORARY TABLE stray (LIKE liquidacion INCLUDING CONSTRAINTS)",
        entry("stray", kNoPeriod)},
       "ALTER TABLE liquidacion ATTACH PARTITION stray FOR VALUES IN ('2099-01')",
       nullptr,
       "must be owner of table liquidacion"},
      {"a partition of its own",
       {},
       "CREATE TABLE stray PARTITION OF liquidacion FOR VALUES IN ('2099-01')",
       nullptr,
       "permission denied for schema public"},
      {"every trigger turned off",
       {},
       "SET session_replication_role = replica",
       nullptr,
       "permission denied"},
  };
  // The guards as version 9 made them.
  const std::vector<std::string> version_nine = {
      "DROP TRIGGER liquidacion_names ON liquidacion",
      "CREATE TRIGGER liquidacion_names AFTER INSERT OR UPDATE ON liquidacion FOR EACH ROW "
      "WHEN (current_setting('tavek.vouched_entries', true) IS DISTINCT FROM 'on') "
      "EXECUTE FUNCTION liquidacion_check_names()",
      "DROP TRIGGER contabilizacion_period ON contabilizacion",
      "CREATE TRIGGER contabilizacion_period AFTER INSERT OR UPDATE ON contabilizacion "
      "FOR EACH ROW WHEN (current_setting('tavek.vouched_entries', true) IS DISTINCT FROM 'on') "
      "EXECUTE FUNCTION contabilizacion_check_period()",
      "ALTER FUNCTION liquidacion_check_names() RESET ALL",
      "ALTER FUNCTION liquidacion_names_loan() RESET ALL",
      "ALTER FUNCTION liquidacion_names_period() RESET ALL",
      "ALTER FUNCTION contabilizacion_check_period() RESET ALL",
      "ALTER FUNCTION contabilizacion_names_period() RESET ALL",
      "UPDATE schema_version SET version = 9",
  };
  for (const bool upgraded : {false, true}) {
    SCOPED_TRACE(upgraded ? "upgraded from version 9" : "made at this version");
    database_ = std::make_unique<TestDatabase>(GetParam());
    init_demo();
    ASSERT_EQ(liquidate(kMonthly).status, 0);  // its rows in partitions of their own
    const auto owner = connect();
    if (upgraded) {
      for (const auto& statement : version_nine) owner->execute(statement);
      testing::drop_entry_digests(*owner);
      const auto init = run_tavek({"init", "--db", db()});
      ASSERT_EQ(init.status, 0) << init.err;
      EXPECT_NE(init.out.find("Upgraded"), std::string::npos) << init.out;
    }
    // Roles are the cluster's: this one is named after the test's database.
    auto name = owner->query("SELECT current_database()");
    ASSERT_TRUE(name->next());
    const auto role = fmt::format("clerk_{}", name->text(0));
    name.reset();
    owner->execute(fmt::format("CREATE ROLE {} LOGIN", role));
    struct Dropped {
      Connection& owner;
      const std::string& role;
      ~Dropped() {
        try {
          owner.execute(fmt::format("DROP OWNED BY {}", role));
          owner.execute(fmt::format("DROP ROLE {}", role));
        } catch (const DbError& e) {
          ADD_FAILURE() << e.what();
        }
      }
    } dropped{*owner, role};
    // Its rights on the partitions too. It may make temporary tables, as any
    // role may, and no others.
    owner->execute(fmt::format(
        "GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO {}", role));
    auto uri = db();
    const auto user = uri.find("user=postgres");
    ASSERT_NE(user, std::string::npos) << uri;
    const auto clerk = open_database(uri.replace(user, 13, "user=" + role), OpenMode::kExisting);
    const auto before = dump_now();
    for (const auto& way : ways) {
      SCOPED_TRACE(way.what);
      clerk->begin_write();
      try {
        for (const auto& statement : way.first) clerk->execute(statement);
        if (way.copied != nullptr) {
          clerk->copy_from(way.refused, way.copied);
        } else {
          clerk->execute(way.refused);
        }
        ADD_FAILURE() << "taken";
      } catch (const DbError& e) {
        EXPECT_NE(std::string{e.what()}.find(way.says), std::string::npos) << e.what();
      }
      clerk->rollback();
    }
    EXPECT_EQ(dump_now(), before);
    // Nothing the role does stops the program's own runs.
    EXPECT_EQ(liquidate(kFortnight).status, 0);
    EXPECT_EQ(liquidate(kMonthly).status, 0);
  }
}

TEST_P(EngineTest, InitTwiceLeavesTheDatabaseAsItIs) {
  init_demo();
  const auto before = dump_now();
  const auto again = run_tavek({"init", "--db", db()});
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("nothing to do"), std::string::npos) << again.out;
  const auto demo_again = run_tavek({"init", "--db", db(), "--demo"});
  EXPECT_EQ(demo_again.status, 6);  // the input was refused
  EXPECT_NE(demo_again.err.find("only goes into a new database"), std::string::npos);
  EXPECT_EQ(dump_now(), before);
}

TEST(DatabaseAccess, UnusableDatabasesAreNamedInTheError) {
  const testing::TempDir dir;
  const auto text = dir.path() / "notes.txt";
  write_file(text, "these are not the loans you are looking for\n");
  const auto empty = dir.path() / "empty.sqlite";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"a file that is not a database",
       {"liquidate", "--db", text.string(), "--period", "2024-02-MEN"},
       "file is not a database"},
      {"import into a file that is not a database",
       {"import", "--db", text.string(), "msp", text.string()},
       "file is not a database"},
      {"a database file that does not exist",
       {"liquidate", "--db", (dir.path() / "missing.sqlite").string(), "--period", "x"},
       "cannot open the database"},
      {"an unreachable server",
       {"liquidate", "--db", "postgresql://payroll:secret@127.0.0.1:1/payroll", "--period", "x"},
       "cannot connect to the database postgresql://payroll:***@127.0.0.1:1/payroll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = run_tavek(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("secret"), std::string::npos) << run.err;
  }
  // A new empty database has no schema yet.
  ASSERT_EQ(run_tavek({"init", "--db", empty.string()}).status, 0);
  std::filesystem::remove(empty);
  write_file(empty, "");
  const auto run = run_tavek({"liquidate", "--db", empty.string(), "--period", "x"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("no payroll schema"), std::string::npos) << run.err;
  EXPECT_EQ(std::ifstream{text}.get(), 't');  // the text file is as it was
}

// --- Runs that do not finish ----------------------------------------------------

TEST_P(EngineTest, AKilledRunLeavesTheDatabaseAsItWas) {
  init_demo();
  trace_on();
  // Enough loans that the run is still going when it is killed.
  const auto start = GetParam() == Engine::kSqlite ? "'2023-06-01'" : "DATE '2023-06-01'";
  connect()->execute(fmt::format(
      "WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 40000) "
      "INSERT INTO msp (empleado, n_prestamo, clase, tipo_nomina, f_prestamo, valor, plazo, "
      "amortizacion, pag_interes, i, cuota) "
      "SELECT 'B' || n, 'Q' || (100000 + n), 'LIN', 'MEN', {}, 5000000.0, 1080, 30, 'A', 24.0, "
      "0.0 FROM seq",
      start));
  const auto before = dump_now();
  // Nor any table it made (a table of the period's own, on PostgreSQL).
  const auto tables_before = table_names();
  const auto trace = file("trace.txt");
  testing::Process run{testing::tavek({"liquidate", "--db", db(), "--period", kMonthly, "--threads",
                                       "2", "--trace", trace.string()})};
  // The trace of a block is written after its entries went into the run's
  // transaction, into a staging file beside trace.txt that takes its name at
  // the commit: once some of it shows, the run has written and not committed.
  const auto trace_shows = [&] {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator{trace.parent_path()})
      if (entry.path().filename().string().starts_with(".trace.txt.tavek-") &&
          entry.file_size(error) > 0 && !error)
        return true;
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{60};
  while (!run.ended() && std::chrono::steady_clock::now() < deadline && !trace_shows())
    std::this_thread::sleep_for(std::chrono::milliseconds{5});
  ASSERT_FALSE(run.ended()) << "the run ended before it could be killed: " << run.wait().err;
  run.send(SIGKILL);
  ASSERT_EQ(run.wait().signal, SIGKILL);
  EXPECT_EQ(dump_now(), before);
  EXPECT_EQ(table_names(), tables_before);
}

TEST_P(EngineTest, AFailedLedgerStatementStopsTheRunWithItsStatement) {
  init_demo();
  // The statement orders by a column the ledger no longer has.
  connect()->execute("ALTER TABLE lib RENAME COLUMN fecha TO fecha_movimiento");
  const auto before = dump_now();
  // Nobody can answer on this run's terminal: asking stops.
  for (const auto& policy : {"ask", "stop"}) {
    SCOPED_TRACE(policy);
    const auto run = liquidate(kMonthly, {"--on-ledger-error", policy});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("loan E0101/P24001: Ledger query failed LIB  "), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("statement: " + deduction::ledger_statement("'E0101'", "'P24001'")),
              std::string::npos)
        << run.err;
    EXPECT_EQ(dump_now(), before);
  }
  const auto run = liquidate(kMonthly, {"--on-ledger-error", "continue"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("warning: loan E0101/P24001: Ledger query failed LIB  "),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("statement: Select * from LIB"), std::string::npos) << run.err;
}

TEST_P(EngineTest, AskingLetsTheUserGoOnOrEndAtEachFailedStatement) {
  init_demo();
  connect()->execute("ALTER TABLE lib RENAME COLUMN fecha TO fecha_movimiento");
  const auto before = dump_now();
  struct Asked {
    std::string loan;
    std::string statement;
  };
  std::vector<Asked> asked;
  LiquidationOptions options{
      .db = db(),
      .period = kMonthly,
      .threads = 1,
      .on_ledger_error = LedgerErrorPolicy::kAsk,
      .ask = [&](const host::MspRecord& loan, const LedgerStop& stop) {
        asked.push_back({std::string{loan.N_Prestamo.view()}, stop.statement});
        // Go on at every statement of the first loan (a loan without an
        // installment sends two), end at the second loan.
        return asked.back().loan == asked.front().loan ? host::StopAnswer::kContinue
                                                       : host::StopAnswer::kEnd;
      }};
  struct : LiquidationObserver {
    void loan_done(const LoanResult&) override {}
  } observer;
  try {
    sqlhost::liquidate(options, observer);
    FAIL() << "the run went on after the user ended it";
  } catch (const LiquidationError& e) {
    EXPECT_NE(std::string{e.what()}.find("loan E0108/P24002: Ledger query failed"),
              std::string::npos)
        << e.what();
  }
  ASSERT_GE(asked.size(), 2U);
  EXPECT_EQ(asked.front().loan, "P24001");
  for (std::size_t i = 0; i + 1 < asked.size(); ++i) EXPECT_EQ(asked[i].loan, "P24001");
  EXPECT_EQ(asked.back().loan, "P24002");
  EXPECT_EQ(asked.back().statement, deduction::ledger_statement("'E0108'", "'P24002'"));
  EXPECT_EQ(dump_now(), before);
}

// The block reads, kept statements and threads against the plain driver,
// which prepares every statement text as it comes and reads nothing ahead.
TEST_P(EngineTest, TheFastPathsGiveWhatThePlainDriverGives) {
  init_demo();
  trace_on();
  // Movements of one day for loans with and without earlier ones, so that
  // their order on that day matters to the sums.
  for (const auto* movement :
       {"'ABONO', 1e15 + 0.25, 0.125, 'RC-A'", "'ABONO', -1e15, 0, 'RC-B'", "'', 0.1, 0, 'RC-A'"})
    connect()->execute(fmt::format(
        "INSERT INTO lib (empleado, n_prestamo, fecha, codigo, valor, valor_menos, referencia) "
        "SELECT empleado, n_prestamo, '2023-10-02', {} FROM msp",
        movement));
  struct Collect : LiquidationObserver {
    std::vector<std::string> lines;
    void loan_done(const LoanResult& r) override {
      for (const auto& e : r.entries)
        lines.push_back(
            fmt::format("{} {} {}", r.loan.N_Prestamo.view(), e.concept_code(), e.value()));
      for (const auto& store : r.call.stores)
        lines.push_back(fmt::format("{} stored {}", store.N_Prestamo.view(), store.Cuota));
      for (const auto& line : r.call.trace) lines.push_back(line);
    }
  };
  const auto run = [&](const char* period, unsigned threads, Statements statements,
                       bool read_blocks) {
    Collect collect;
    sqlhost::liquidate({.db = db(),
                        .period = period,
                        .threads = threads,
                        .dry_run = true,
                        .keep_trace = true,
                        .ask = nullptr,
                        .statements = statements,
                        .read_blocks = read_blocks},
                       collect);
    return collect.lines;
  };
  constexpr auto kKept = Statements::kKeptPrepared;
  constexpr auto kAfresh = Statements::kPreparedEachTime;
  for (const auto* period : {kMonthly, kFortnight}) {
    SCOPED_TRACE(period);
    const auto plain = run(period, 1, kAfresh, false);
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(run(period, 1, kKept, true), plain);
    EXPECT_EQ(run(period, 4, kKept, true), plain);
    EXPECT_EQ(run(period, 1, kKept, false), plain);
    EXPECT_EQ(run(period, 4, kAfresh, true), plain);
    EXPECT_EQ(run(period, 4, kAfresh, false), plain);
  }
}

// --- The two engines side by side -------------------------------------------

// Instantiated under Pg/ only: it needs the cluster.
class BothEnginesTest : public ::testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Pg, BothEnginesTest, ::testing::Values(0));

TEST_P(BothEnginesTest, GiveTheSameEntriesByteForByte) {
  if (!testing::pg_cluster_uri()) GTEST_SKIP() << "TAVEK_TEST_PG_URI is not set";
  const TestDatabase sqlite{Engine::kSqlite};
  const TestDatabase pg{Engine::kPostgres};
  std::map<std::string, std::string> out;
  for (const auto* database : {&sqlite, &pg}) {
    ASSERT_EQ(run_tavek({"init", "--db", database->db(), "--demo"}).status, 0);
    // Blocks enough, and installments to store (every third loan) enough,
    // that PostgreSQL's gathered stores go in several batches.
    testing::add_loans(*database->open(), 3'000);
    for (const auto* period : {kMonthly, kFortnight}) {
      for (const auto* format : {"csv", "json", "table"}) {
        const auto run = run_tavek({"liquidate", "--db", database->db(), "--period", period,
                                    "--format", format, "--threads", "3"});
        ASSERT_EQ(run.status, 0) << run.err;
        out[fmt::format("{} {} {}", database == &sqlite ? "sqlite" : "pg", period, format)] =
            run.out;
      }
    }
  }
  for (const auto* period : {kMonthly, kFortnight}) {
    for (const auto* format : {"csv", "json", "table"}) {
      EXPECT_EQ(out.at(fmt::format("sqlite {} {}", period, format)),
                out.at(fmt::format("pg {} {}", period, format)))
          << period << " " << format;
    }
  }
  EXPECT_EQ(testing::dump(*sqlite.open()), testing::dump(*pg.open()));
}

}  // namespace
}  // namespace sqlhost
