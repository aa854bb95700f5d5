// SPDX-License-Identifier: Apache-2.0
// Imports of more rows than are checked and written together, on both
// engines: every row written as read, and every refusal told at its line,
// with nothing written.
#include "sqlhost/import.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <istream>
#include <map>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "sqlhost/test_support.h"

namespace sqlhost {
namespace {

using testing::TestDatabase;

constexpr int kLoans = 10000;  // more than two batches

// A text read as a file is, which runs `then` once the first `offset`
// bytes have been read.
class Pausing : public std::streambuf {
 public:
  Pausing(const std::string& text, std::size_t offset, std::function<void()> then)
      : begin_{const_cast<char*>(text.data())}, end_{begin_ + text.size()}, then_{std::move(then)} {
    setg(begin_, begin_, begin_ + offset);
  }

 private:
  int_type underflow() override {
    if (gptr() == end_) return traits_type::eof();
    if (then_) std::exchange(then_, nullptr)();
    setg(begin_, gptr(), end_);
    return traits_type::to_int_type(*gptr());
  }
  char* begin_;
  char* end_;
  std::function<void()> then_;
};

class ImportTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::kPostgres && !testing::pg_cluster_uri())
      GTEST_SKIP() << "TAVEK_TEST_PG_URI is not set";
    database_ = std::make_unique<TestDatabase>(GetParam());
    db = database_->open();
    testing::create_demo(*db);
  }

  // The loans' file: line n + 1 holds loan n; `edits` replaces whole lines.
  static std::string loans_file(const std::map<int, std::string>& edits = {}) {
    std::string csv =
        "empleado,n_prestamo,clase,tipo_nomina,f_prestamo,amortizacion,valor,f_ult_dscto\n";
    for (int loan = 1; loan <= kLoans; ++loan) {
      if (const auto edit = edits.find(loan + 1); edit != edits.end()) {
        csv += edit->second + "\n";
        continue;
      }
      csv +=
          fmt::format("E{},L{:05},VIV,MEN,2024-01-15,30,{:.17g},\n", loan % 7, loan, value(loan));
    }
    return csv;
  }
  static double value(int loan) { return 0.1 + loan / 3.0; }

  std::size_t import(const std::string& csv) {
    std::istringstream in{csv};
    return import_csv(*db, *find_table("msp"), in, "loans.csv");
  }

  // The loans' file, with `meanwhile` run once the import has read
  // `offset` bytes of it.
  std::size_t import(const std::string& csv, std::size_t offset, std::function<void()> meanwhile) {
    Pausing buffer{csv, offset, std::move(meanwhile)};
    std::istream in{&buffer};
    return import_csv(*db, *find_table("msp"), in, "loans.csv");
  }

  // The loans and the rows that name them gone.
  void empty_loans() {
    for (const auto* table : {"liquidacion", "lib", "saldo", "msp"})
      db->execute(fmt::format("DELETE FROM {}", table));
  }

  // The checks of the loans' references, as the database holds them.
  std::vector<std::string> loan_references() {
    std::vector<std::string> checks;
    if (db->engine() != Engine::kPostgres) return checks;
    auto rows = db->query(
        "SELECT conname || ' ' || pg_get_constraintdef(oid) FROM pg_constraint "
        "WHERE conrelid = 'msp'::regclass AND contype = 'f' ORDER BY conname");
    while (rows->next()) checks.push_back(rows->text(0));
    return checks;
  }

  std::int64_t loan_rows() {
    auto rows = db->query("SELECT count(*) FROM msp");
    rows->next();
    return rows->integer(0);
  }

  std::unique_ptr<TestDatabase> database_;
  std::unique_ptr<Connection> db;
};

INSTANTIATE_TEST_SUITE_P(Sqlite, ImportTest, ::testing::Values(Engine::kSqlite),
                         testing::EngineName{});
INSTANTIATE_TEST_SUITE_P(Pg, ImportTest, ::testing::Values(Engine::kPostgres),
                         testing::EngineName{});

TEST_P(ImportTest, RowsOfManyBatchesAreWrittenAsRead) {
  const auto before = loan_rows();
  // A text with a backslash, a tab and a line break, which travel escaped.
  const std::string odd = "x\\y\tz\nw";
  const auto written = import(loans_file(
      {{8, fmt::format("\"{}\",L00007,VIV,MEN,2024-01-15,30,{:.17g},", odd, value(7))}}));
  EXPECT_EQ(written, static_cast<std::size_t>(kLoans));
  EXPECT_EQ(loan_rows(), before + kLoans);
  auto rows = db->query(
      "SELECT n_prestamo, empleado, valor, f_ult_dscto FROM msp WHERE n_prestamo LIKE 'L%' "
      "ORDER BY n_prestamo");
  int loan = 0;
  while (rows->next()) {
    ++loan;
    SCOPED_TRACE(loan);
    EXPECT_EQ(rows->text(0), fmt::format("L{:05}", loan));
    EXPECT_EQ(rows->text(1), loan == 7 ? odd : fmt::format("E{}", loan % 7));
    EXPECT_EQ(rows->real(2), value(loan));
    EXPECT_TRUE(rows->is_null(3));
  }
  EXPECT_EQ(loan, kLoans);
}

// A rule of the database's own that the import does not know of, so that
// the database refuses a row the import found sound.
void refuse_employee_refused(Connection& db) {
  if (db.engine() == Engine::kSqlite) {
    db.execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON msp WHEN NEW.empleado = 'REFUSED' "
        "BEGIN SELECT RAISE(ABORT, 'no such employee here'); END");
    return;
  }
  db.execute(
      "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF NEW.empleado = 'REFUSED' THEN RAISE EXCEPTION 'no such employee here'; END IF; "
      "RETURN NEW; END $$");
  db.execute("CREATE TRIGGER refuse BEFORE INSERT ON msp FOR EACH ROW EXECUTE FUNCTION refuse()");
}

TEST_P(ImportTest, ARefusalPastTheFirstBatchIsToldAtItsLineAndNothingIsWritten) {
  refuse_employee_refused(*db);
  const auto before = loan_rows();
  const std::string refused = "REFUSED,L04999,VIV,MEN,2024-01-15,30,1,";
  const std::string held = "E1,P24001,VIV,MEN,2024-01-15,30,1,";
  const std::string bad_date = "E1,L05000,VIV,MEN,2023-02-30,30,1,";
  const struct {
    const char* name;
    std::map<int, std::string> edits;
    std::vector<std::string> problems;  // each as it begins
  } cases[] = {
      {"a key the database holds",
       {{9001, "E1,P24001,VIV,MEN,2024-01-15,30,1,"}},
       {"loans.csv:9001:2: the database already holds a loan with n_prestamo = P24001"}},
      {"a key a row of an earlier batch has",
       {{9001, "E1,L00099,VIV,MEN,2024-01-15,30,1,"}},
       {"loans.csv:9001:2: duplicate key n_prestamo = L00099: line 100 has it too"}},
      {"a class no table holds",
       {{9001, "E1,L09000,NOPE,MEN,2024-01-15,30,1,"}},
       {"loans.csv:9001:3: there is no loan class (cmp) with clase = NOPE"}},
      // The rows before the first problem are written as they come: the
      // database's refusal of one comes first, and after it the database is
      // asked nothing more.
      {"a row the database refuses, then a bad date",
       {{5000, refused}, {5001, bad_date}, {6001, held}},
       {"loans.csv:5000:1: the database refused the row: ",
        "loans.csv:5001:5: f_prestamo: \"2023-02-30\" is not a date"}},
      {"a row the database refuses, then a key it holds",
       {{5000, refused}, {5001, held}},
       {"loans.csv:5000:1: the database refused the row: "}},
      {"a row the database refuses, then a class it does not hold",
       {{5000, refused}, {5001, "E1,L05000,NOPE,MEN,2024-01-15,30,1,"}},
       {"loans.csv:5000:1: the database refused the row: "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      import(loans_file(c.edits));
      ADD_FAILURE() << "the import was taken";
    } catch (const ImportError& e) {
      ASSERT_EQ(e.problems().size(), c.problems.size()) << e.what();
      for (std::size_t i = 0; i < c.problems.size(); ++i)
        EXPECT_TRUE(e.problems()[i].starts_with(c.problems[i])) << e.problems()[i];
    }
    EXPECT_EQ(loan_rows(), before);
  }
}

// An import into an empty table of many batches, whose references the
// database checks once for all the rows as the import ends.
TEST_P(ImportTest, AnImportIntoAnEmptyTableHasItsReferencesChecked) {
  empty_loans();
  const auto references = loan_references();
  if (GetParam() == Engine::kPostgres) {
    ASSERT_EQ(references.size(), 2U);
  }
  const struct {
    const char* name;
    std::map<int, std::string> edits;
    std::vector<std::string> problems;  // each as it begins; none: all written
  } cases[] = {
      {"every row sound", {}, {}},
      {"a class no table holds, past the first batches",
       {{9001, "E1,L09000,NOPE,MEN,2024-01-15,30,1,"}},
       {"loans.csv:9001:3: there is no loan class (cmp) with clase = NOPE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      EXPECT_EQ(import(loans_file(c.edits)), static_cast<std::size_t>(kLoans));
      EXPECT_TRUE(c.problems.empty());
    } catch (const ImportError& e) {
      ASSERT_EQ(e.problems().size(), c.problems.size()) << e.what();
      for (std::size_t i = 0; i < c.problems.size(); ++i)
        EXPECT_TRUE(e.problems()[i].starts_with(c.problems[i])) << e.problems()[i];
    }
    EXPECT_EQ(loan_rows(), c.problems.empty() ? kLoans : 0);
    EXPECT_EQ(loan_references(), references);
    empty_loans();
  }
}

// A class removed by another session after the import began, which the
// import still found, names no class once the import ends: the database
// refuses the rows, and nothing is written.
TEST_P(ImportTest, AClassRemovedMeanwhileIsRefused) {
  // An SQLite import holds the database's lock: no one removes anything.
  if (GetParam() == Engine::kSqlite) GTEST_SKIP() << "no other writer meanwhile";
  empty_loans();
  const auto csv = loans_file({{9001, "E1,L09000,EDU,MEN,2024-01-15,30,1,"}});
  const auto remove = [&] { database_->open()->execute("DELETE FROM cmp WHERE clase = 'EDU'"); };
  try {
    const auto written = import(csv, 1000, remove);
    ADD_FAILURE() << "the import was taken: " << written << " rows";
  } catch (const DbError& e) {
    EXPECT_TRUE(
        std::string_view{e.what()}.starts_with("loans.csv: the database refused the rows: "))
        << e.what();
  }
  EXPECT_EQ(loan_rows(), 0);
  EXPECT_EQ(loan_references().size(), 2U);
}

// A role that may write rows but not alter the table has every row checked
// as it is written.
TEST_P(ImportTest, ARoleThatMayNotAlterTheTableImports) {
  if (GetParam() == Engine::kSqlite) GTEST_SKIP() << "no roles";
  empty_loans();
  const auto role = fmt::format("tavek_clerk_{}", ::getpid());
  db->execute(fmt::format("CREATE ROLE {}", role));
  db->execute(fmt::format("GRANT SELECT, INSERT ON msp, cmp, tnm TO {}", role));
  db->execute(fmt::format("SET ROLE {}", role));
  EXPECT_EQ(import(loans_file()), static_cast<std::size_t>(kLoans));
  db->execute("RESET ROLE");
  EXPECT_EQ(loan_rows(), kLoans);
  db->execute(fmt::format("DROP OWNED BY {}", role));
  db->execute(fmt::format("DROP ROLE {}", role));
}

// A session that reads the classes just then is not waited for: the rows
// keep the check of each row.
TEST_P(ImportTest, AReaderOfTheClassesIsNotWaitedFor) {
  if (GetParam() == Engine::kSqlite) GTEST_SKIP() << "readers do not hold tables";
  empty_loans();
  // A wait for the reader would outlast the test's patience.
  db->execute("SET lock_timeout = '5min'");
  auto reader = database_->open();
  reader->begin_snapshot("");
  reader->query("SELECT count(*) FROM cmp")->next();
  auto imported = std::async(std::launch::async, [&] { return import(loans_file()); });
  const bool waited = imported.wait_for(std::chrono::seconds(30)) == std::future_status::timeout;
  reader->execute("ROLLBACK");
  EXPECT_FALSE(waited) << "the import waited for the reader";
  EXPECT_EQ(imported.get(), static_cast<std::size_t>(kLoans));
  EXPECT_EQ(loan_rows(), kLoans);
}

}  // namespace
}  // namespace sqlhost
