// SPDX-License-Identifier: Apache-2.0
// What the host accepts as a database, a text and a connection, and what it
// trusts of the answers: names of SQLite databases that keep or lock
// nothing, PostgreSQL databases not in UTF-8, texts longer than their
// fields, text that is not UTF-8, padded codes, concept codes an entry
// cannot tell apart, lock waits, passwords in messages, and a COMMIT whose
// answer is lost on the way back.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <thread>
#include <vector>

#include "engine/connections.h"
#include "sqlhost/import.h"
#include "sqlhost/payroll_support.h"
#include "sqlhost/schema.h"
#include "sqlhost/test_support.h"

namespace sqlhost {
namespace {

using testing::run_tavek;
using testing::RunResult;
using testing::TestDatabase;

using namespace std::chrono_literals;

constexpr const char* kPeriod = "2024-02-MEN";

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream{path, std::ios::binary} << text;
}

bool holds(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The database that a test cluster's URI names, and the URI of another one.
std::string database_name(std::string_view uri) {
  const auto path = uri.find('/', uri.find("://") + 3) + 1;
  return std::string{uri.substr(path, uri.find('?') - path)};
}
std::string with_database(std::string_view uri, std::string_view name) {
  const auto path = uri.find('/', uri.find("://") + 3) + 1;
  return fmt::format("{}{}{}", uri.substr(0, path), name, uri.substr(uri.find('?')));
}

// --- Passwords in messages -----------------------------------------------------

TEST(ConnectionNames, EveryPasswordIsMaskedAsLibpqReadsTheUri) {
  const struct {
    const char* name;
    const char* uri;
    const char* shown;  // empty: only that no secret shows
  } cases[] = {
      {"a plain password", "postgresql://pay:s3cret@db.example/payroll",
       "postgresql://pay:***@db.example/payroll"},
      {"an unescaped slash", "postgresql://pay:s3/cret@db.example/payroll",
       "postgresql://pay:***@db.example/payroll"},
      {"an unescaped question mark", "postgresql://pay:s3?cret@db.example/payroll",
       "postgresql://pay:***@db.example/payroll"},
      {"an unescaped hash", "postgresql://pay:s3#cret@db.example/payroll",
       "postgresql://pay:***@db.example/payroll"},
      {"an unescaped at sign", "postgresql://pay:s3@cret@db.example/payroll",
       "postgresql://pay:***@db.example/payroll"},
      {"an escaped password", "postgresql://pay:s3%2Fcret@db.example/payroll",
       "postgresql://pay:***@db.example/payroll"},
      {"a password parameter", "postgresql://db.example/payroll?user=pay&password=s3cret",
       "postgresql://db.example/payroll?user=pay&password=***"},
      {"an escaped keyword", "postgresql://db.example/payroll?pass%77ord=s3cret", ""},
      {"the key's password", "postgresql://db.example/payroll?sslmode=require&sslpassword=s3cret",
       "postgresql://db.example/payroll?sslmode=require&sslpassword=***"},
      {"both", "postgresql://pay:s3cret@db.example/payroll?sslpassword=s3cret2", ""},
      {"a URI libpq cannot read", "postgresql://pay@db.example/payroll?s3cret=1", "***"},
      {"no password", "postgresql://pay@db.example:5433/payroll?sslmode=require",
       "postgresql://pay@db.example:5433/payroll?sslmode=require"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto shown = display_name(c.uri);
    EXPECT_FALSE(holds(shown, "s3")) << shown;
    EXPECT_FALSE(holds(shown, "cret")) << shown;
    if (*c.shown != '\0') {
      EXPECT_EQ(shown, c.shown);
    }
  }
}

TEST(ConnectionNames, TheConnectionErrorShowsNoPartOfAPassword) {
  // libpq takes what follows the slash for the path and "pay:s3" for a host
  // and a port, and says so in its message.
  for (const char* uri : {"postgresql://pay:s3/cret@127.0.0.1:1/payroll",
                          "postgresql://127.0.0.1:1/payroll?sslpassword=s3cret&password=s3cret"}) {
    SCOPED_TRACE(uri);
    const auto run = run_tavek({"liquidate", "--db", uri, "--period", kPeriod});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(holds(run.err, "cannot connect to the database")) << run.err;
    EXPECT_FALSE(holds(run.err, "s3")) << run.err;
    EXPECT_FALSE(holds(run.err, "cret")) << run.err;
  }
}

// --- SQLite names ---------------------------------------------------------------

TEST(SqliteNames, MemoryDatabasesAndUrisAreRefused) {
  const testing::TempDir dir;
  const auto in = [&](std::string_view name) { return (dir.path() / name).string(); };
  const std::string names[] = {
      ":memory:",
      fmt::format("file:{}?mode=memory", in("a.sqlite")),
      fmt::format("file:{}?vfs=memdb", in("b.sqlite")),
      fmt::format("file:{}?nolock=1", in("c.sqlite")),
      fmt::format("FILE:{}", in("d.sqlite")),
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const auto init = run_tavek({"init", "--db", name, "--demo"});
    EXPECT_EQ(init.status, 1) << init.out;
    EXPECT_TRUE(holds(init.err, "takes the path of an SQLite file, not a memory database or a URI"))
        << init.err;
    const auto run = run_tavek({"liquidate", "--db", name, "--period", kPeriod});
    EXPECT_EQ(run.status, 1);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(SqliteNames, ADatabaseWhoseJournalModeDoesNotTakeIsRefused) {
  // A file system that cannot share the log's index: SQLite's VFS without
  // locks has none, and leaves the journal as it was.
  auto* plain = sqlite3_vfs_find(nullptr);
  auto* unlocked = sqlite3_vfs_find("unix-none");
  ASSERT_NE(unlocked, nullptr);
  const testing::TempDir dir;
  const auto file = (dir.path() / "payroll.sqlite").string();
  sqlite3_vfs_register(unlocked, 1);
  try {
    open_database(file, OpenMode::kCreate);
    ADD_FAILURE() << "a database out of WAL mode was opened";
  } catch (const DbError& e) {
    EXPECT_TRUE(holds(e.what(), "journal mode stays \"delete\"; a run needs write-ahead logging"))
        << e.what();
  }
  sqlite3_vfs_register(plain, 1);
  EXPECT_NO_THROW(open_database(file));
}

TEST(SqliteNames, ConnectionsOpeningAFileOutOfWalModeAtOnceAllOpenIt) {
  // An empty file (or one in another journal mode) is rewritten by the first
  // connection that puts it in WAL mode; a run and its payroll check open it
  // side by side.
  const testing::TempDir dir;
  const auto file = (dir.path() / "payroll.sqlite").string();
  constexpr int kRounds = 40;
  constexpr std::size_t kConnections = 6;
  for (int round = 0; round < kRounds; ++round) {
    std::ofstream{file, std::ios::trunc}.close();
    std::atomic<std::size_t> waiting{kConnections};
    std::vector<std::string> failures(kConnections);
    {
      std::vector<std::jthread> openers;
      for (std::size_t k = 0; k < kConnections; ++k) {
        openers.emplace_back([&, k] {
          --waiting;
          while (waiting.load() > 0) std::this_thread::yield();
          try {
            open_database(file);
          } catch (const DbError& e) {
            failures[k] = e.what();
          }
        });
      }
    }
    for (const auto& failure : failures) ASSERT_EQ(failure, "") << "round " << round;
    for (const auto* end : {"", "-wal", "-shm"}) std::filesystem::remove(file + end);
  }
}

TEST(SqliteNames, ANewDatabaseFileIsTheOwnersAlone) {
  const testing::TempDir dir;
  const auto file = dir.path() / "payroll.sqlite";
  const auto old_mask = ::umask(022);
  const auto init = run_tavek({"init", "--db", file.string(), "--demo"});
  const auto run = run_tavek({"liquidate", "--db", file.string(), "--period", kPeriod});
  ::umask(old_mask);
  ASSERT_EQ(init.status, 0) << init.err;
  ASSERT_EQ(run.status, 0) << run.err;
  for (const auto& entry : std::filesystem::directory_iterator{dir.path()}) {
    SCOPED_TRACE(entry.path().string());
    struct stat info {};
    ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
  }
}

// --- Import: limits read as the file is read -------------------------------

// A CSV file of `size` bytes, made as it is read: a header, then a quoted
// field that never ends. Counts the bytes taken.
class EndlessField : public std::streambuf {
 public:
  explicit EndlessField(std::size_t size) : size_{size} {}
  std::size_t taken() const { return taken_; }

 protected:
  int_type underflow() override {
    if (taken_ >= size_) return traits_type::eof();
    const std::string_view head = "clase,nombre\nAUX,\"";
    const auto n = std::min(chunk_.size(), size_ - taken_);
    for (std::size_t i = 0; i < n; ++i)
      chunk_[i] = taken_ + i < head.size() ? head[taken_ + i] : 'x';
    taken_ += n;
    setg(chunk_.data(), chunk_.data(), chunk_.data() + n);
    return traits_type::to_int_type(chunk_[0]);
  }

 private:
  std::size_t size_;
  std::size_t taken_ = 0;
  std::array<char, 4096> chunk_{};
};

TEST(ImportLimits, AFieldIsRefusedAsSoonAsItPassesTheLongestColumn) {
  const TestDatabase database{Engine::kSqlite};
  const auto db = database.open();
  testing::create_demo(*db);
  EndlessField endless{std::size_t{64} << 20};
  std::istream in{&endless};
  try {
    import_csv(*db, *find_table("cmp"), in, "big.csv");
    ADD_FAILURE() << "the endless field was taken";
  } catch (const ImportError& e) {
    EXPECT_TRUE(holds(e.what(), "big.csv:2:2: the field is longer than 255 bytes")) << e.what();
  }
  EXPECT_LE(endless.taken(), 2 * 4096U);
}

// --- On both engines -------------------------------------------------------

class NamesTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::kPostgres && !testing::pg_cluster_uri())
      GTEST_SKIP() << "TAVEK_TEST_PG_URI is not set";
    database_ = std::make_unique<TestDatabase>(GetParam());
    const auto init = run_tavek({"init", "--db", db(), "--demo"});
    ASSERT_EQ(init.status, 0) << init.err;
  }

  const std::string& db() const { return database_->db(); }
  std::unique_ptr<Connection> connect() const { return database_->open(); }
  std::string dump_now() const { return testing::dump(*connect()); }

  RunResult import(std::string_view table, std::string_view csv) const {
    const auto file = database_->file("input.csv");
    write_file(file, csv);
    return run_tavek({"import", "--db", db(), std::string{table}, file.string()});
  }

  RunResult liquidate(std::vector<std::string> more = {}) const {
    std::vector<std::string> args{"liquidate", "--db", db(), "--period", kPeriod};
    args.insert(args.end(), more.begin(), more.end());
    return run_tavek(args);
  }

  std::unique_ptr<TestDatabase> database_;
};

INSTANTIATE_TEST_SUITE_P(Sqlite, NamesTest, ::testing::Values(Engine::kSqlite),
                         testing::EngineName{});
INSTANTIATE_TEST_SUITE_P(Pg, NamesTest, ::testing::Values(Engine::kPostgres),
                         testing::EngineName{});

TEST_P(NamesTest, ImportRefusesTextThatIsNotUtf8) {
  const struct {
    const char* name;
    std::string text;
    const char* reason;
  } cases[] = {
      {"a Latin-1 letter",
       "Pe\xF1"
       "a",
       "byte 3 is not UTF-8 (0xF1)"},
      {"a character cut short", "Pe\xC3", "byte 3 is not UTF-8 (0xC3)"},
      {"an overlong slash", "a\xC0\xAF", "byte 2 is not UTF-8 (0xC0)"},
      {"a surrogate", "\xED\xA0\x80", "byte 1 is not UTF-8 (0xED)"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "byte 1 is not UTF-8 (0xF4)"},
  };
  const auto before = dump_now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = import("cmp", "clase,nombre\nAUX," + c.text + "\n");
    EXPECT_EQ(run.status, 6);  // the input was refused
    EXPECT_TRUE(holds(run.err, fmt::format("input.csv:2:2: nombre: {}", c.reason))) << run.err;
    EXPECT_EQ(dump_now(), before);
  }
  // UTF-8 itself goes in as it is, up to four bytes a character.
  const auto run = import("cmp", "clase,nombre\nAUX,Peña \xF0\x9F\x92\xB0\n");
  ASSERT_EQ(run.status, 0) << run.err;
  auto rows = connect()->query("SELECT nombre FROM cmp WHERE clase = 'AUX'");
  ASSERT_TRUE(rows->next());
  EXPECT_EQ(rows->text(0), "Peña \xF0\x9F\x92\xB0");
}

TEST_P(NamesTest, CodesThatOtherTablesNameAreTrimmedAlike) {
  // The employee code is part of the key the ledger names a loan by; the
  // capital concept is what the loan's balance names.
  ASSERT_EQ(import("cmp", "clase,cpto_k,cpto_i\nPAD,\"K900  \",\"I900 \"\n").status, 0);
  const auto loans = import("msp",
                            "empleado,n_prestamo,clase,tipo_nomina,f_prestamo,amortizacion\n"
                            "\"E77  \",\"PAD01 \",PAD,MEN,2024-01-15,30\n");
  ASSERT_EQ(loans.status, 0) << loans.err;
  const auto ledger = import("lib",
                             "empleado,n_prestamo,fecha,codigo,valor\n"
                             "E77,PAD01,2024-01-20,ABONO,1000\n"
                             "\"E77 \",PAD01,2024-01-21,ABONO,500\n");
  ASSERT_EQ(ledger.status, 0) << ledger.err;
  const auto balance = import("saldo", "n_prestamo,concepto,saldo\nPAD01,K900,100000\n");
  ASSERT_EQ(balance.status, 0) << balance.err;
  auto rows = connect()->query(
      "SELECT msp.empleado, cmp.cpto_k, cmp.cpto_i FROM msp JOIN cmp ON cmp.clase = msp.clase "
      "WHERE n_prestamo = 'PAD01'");
  ASSERT_TRUE(rows->next());
  EXPECT_EQ(rows->text(0), "E77");
  EXPECT_EQ(rows->text(1), "K900");
  EXPECT_EQ(rows->text(2), "I900");
}

TEST_P(NamesTest, ConceptsThatAnEntryCannotTellApartAreRefused) {
  const struct {
    const char* name;
    std::string csv;
    const char* message;
  } cases[] = {
      {"against a class in the database", "clase,cpto_k\nNEW,K1001\n",
       "input.csv:2:2: cpto_k: concept K1001 would be booked as K100, as concept K100 of loan "
       "class VIV is"},
      {"two classes of the file", "clase,cpto_k\nKA1,KAP0001\nKA2,KAP0002\n",
       "input.csv:3:2: cpto_k: concept KAP0002 would be booked as KAP0, as concept KAP0001 of "
       "loan class KA1 is"},
      {"two concepts of one class", "clase,cpto_k,cpto_adic\nKA1,KAP0001,KAP0SEG\n",
       "input.csv:2:3: cpto_adic: concept KAP0SEG would be booked as KAP0, as concept KAP0001"},
  };
  const auto before = dump_now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = import("cmp", c.csv);
    EXPECT_EQ(run.status, 6);  // the input was refused
    EXPECT_TRUE(holds(run.err, c.message)) << run.err;
    EXPECT_EQ(dump_now(), before);
  }
  // One concept in two classes is one concept.
  const auto same = import("cmp", "clase,cpto_k,cpto_i\nVI2,K100,I100\nNEW,K9001,\n");
  EXPECT_EQ(same.status, 0) << same.err;
}

TEST_P(NamesTest, TheSummarySaysWhenOneLineHoldsTwoConcepts) {
  // Classes written past the import, as another program might, with the
  // balances and variables that name their capital concepts.
  const auto db = connect();
  for (const auto& [from, to] : {std::pair{"K200", "KAP0001"}, std::pair{"K500", "KAP0002"}}) {
    const std::array<Value, 2> params{std::string{to}, std::string{from}};
    db->execute("UPDATE cmp SET cpto_k = $1 WHERE cpto_k = $2", params);
    db->execute("UPDATE saldo SET concepto = $1 WHERE concepto = $2", params);
    db->execute("UPDATE variable_concepto SET concepto = $1 WHERE concepto = $2", params);
  }
  const auto run = liquidate();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(holds(run.err,
                    "warning: KAP0 holds the entries of concepts KAP0001, KAP0002, which share "
                    "their first four characters"))
      << run.err;
  EXPECT_FALSE(holds(run.err, "warning: K400")) << run.err;
}

TEST_P(NamesTest, TextsLongerThanTheirFieldsAreRefusedNeverCut) {
  // A loan whose installment the run computes and stores back, with a text
  // its field cannot hold: a schema built elsewhere, or a database in
  // another encoding, where the column held the text in fewer bytes.
  std::string loan;
  {
    auto rows = connect()->query(
        "SELECT n_prestamo FROM msp WHERE tipo_nomina = 'MEN' AND cuota <= 0 ORDER BY n_prestamo");
    ASSERT_TRUE(rows->next());
    loan = rows->text(0);
  }
  const struct {
    const char* column;
    const char* value;
    std::size_t bytes, fits;
  } cases[] = {
      {"calendar", "JJJJJ", 5, 4}, {"pag_interes", "\xC3\xA9", 2, 1},  // one character, two bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    {
      const auto db = connect();
      if (GetParam() == Engine::kSqlite) {
        db->execute("PRAGMA ignore_check_constraints = ON");
      } else {
        db->execute(
            fmt::format("ALTER TABLE msp DROP CONSTRAINT IF EXISTS msp_{}_check", c.column));
        db->execute(fmt::format("ALTER TABLE msp ALTER COLUMN {} TYPE VARCHAR(10)", c.column));
      }
      const std::array<Value, 2> params{std::string{c.value}, loan};
      db->execute(fmt::format("UPDATE msp SET {} = $1 WHERE n_prestamo = $2", c.column), params);
    }
    const auto before = dump_now();
    const auto run = liquidate();
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(holds(run.err, fmt::format("loan n_prestamo = {}: column {} holds {} bytes, more "
                                           "than the {} its field holds",
                                           loan, c.column, c.bytes, c.fits)))
        << run.err;
    EXPECT_EQ(dump_now(), before);
    connect()->execute(
        fmt::format("UPDATE msp SET {} = '' WHERE n_prestamo = '{}'", c.column, loan));
  }
}

TEST_P(NamesTest, ALockWaitEndsWithTheSameWordsOnBothEngines) {
  // Another connection in the way: on SQLite a writer, on PostgreSQL any
  // transaction left open that wrote an entry of the period (it holds a
  // share of the period's row).
  const auto other = connect();
  other->begin_write();
  if (GetParam() == Engine::kPostgres)
    other->execute(
        "INSERT INTO liquidacion (periodo, n_prestamo, orden, empleado, concepto, valor) "
        "SELECT '2024-02-MEN', n_prestamo, 99, empleado, 'X', 1 FROM msp "
        "WHERE tipo_nomina = 'MEN' ORDER BY n_prestamo LIMIT 1");
  testing::Process run{testing::tavek({"liquidate", "--db", db(), "--period", kPeriod})};
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!run.ended() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  if (!run.ended()) {
    run.send(SIGKILL);
    run.wait();
    other->rollback();
    FAIL() << "the run waited a minute for the lock";
  }
  other->rollback();
  const auto result = run.wait();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(holds(result.err,
                    "another connection holds a lock on the data this one needs (a run, or a "
                    "transaction left open); gave up after waiting 10"))
      << result.err;
  EXPECT_TRUE(holds(result.err, "nothing of period 2024-02-MEN was written")) << result.err;
}

// --- PostgreSQL ---------------------------------------------------------------

std::optional<std::string> cluster_or_skip() { return testing::pg_cluster_uri(); }

TEST(PgDatabases, ADatabaseNotInUtf8IsRefusedAtInitAndAtConnect) {
  const auto cluster = cluster_or_skip();
  if (!cluster) GTEST_SKIP() << "TAVEK_TEST_PG_URI is not set";
  const auto name = fmt::format("tavek_latin1_{}", ::getpid());
  open_database(*cluster)->execute(fmt::format(
      "CREATE DATABASE {} ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0", name));
  const auto uri = with_database(*cluster, name);
  const auto init = run_tavek({"init", "--db", uri, "--demo"});
  EXPECT_EQ(init.status, 1);
  EXPECT_TRUE(holds(init.err, fmt::format("the database {} is in the LATIN1 encoding; a payroll "
                                          "database must be in UTF8",
                                          name)))
      << init.err;
  EXPECT_THROW(open_database(uri), DbError);
  open_database(*cluster)->execute(fmt::format("DROP DATABASE {} WITH (FORCE)", name));
}

TEST(PgRuns, ASecondRunOfAPeriodWaitsForTheFirstAndSeesItsWork) {
  if (!TAVEK_TEST_HOOKS) {
    GTEST_SKIP() << "the program of this build has no test hooks (CMake option TAVEK_TEST_HOOKS)";
  }
  const auto cluster = cluster_or_skip();
  if (!cluster) GTEST_SKIP() << "TAVEK_TEST_PG_URI is not set";
  const TestDatabase database{Engine::kPostgres};
  testing::create_demo(*database.open());
  testing::add_loans(*database.open(), 600);
  const auto reference = testing::liquidate_in_memory(*database.open(), kPeriod);
  auto launch = testing::tavek({"liquidate", "--db", database.db(), "--period", kPeriod});
  auto stopped = launch;
  stopped.env.push_back("TAVEK_TEST_STOP_AFTER=10");
  testing::Process first{stopped};
  ASSERT_TRUE(first.wait_stopped());
  testing::Process second{launch};
  // Until the second run waits for a lock.
  const auto watch = open_database(*cluster);
  for (int i = 0; i < 100; ++i) {
    auto rows = watch->query(fmt::format(
        "SELECT count(*) FROM pg_stat_activity WHERE datname = '{}' AND wait_event_type = 'Lock'",
        database_name(database.db())));
    rows->next();
    if (rows->integer(0) > 0) break;
    std::this_thread::sleep_for(50ms);
  }
  first.resume();
  const auto one = first.wait();
  const auto two = second.wait();
  EXPECT_EQ(one.exit_status, 0) << one.err;
  EXPECT_EQ(two.exit_status, 0) << two.err;
  EXPECT_EQ(testing::stored_entries(*database.open(), kPeriod), reference.entries);
}

// Entries name loans by reference, with no reference's constraint: while a
// run is under way no other transaction can take away a loan (nor a
// period), and once it is done the loans its entries name stay.
TEST(PgRuns, ALoanThatARunNamesCannotBeTakenAwayDuringTheRunNorAfter) {
  if (!TAVEK_TEST_HOOKS) {
    GTEST_SKIP() << "the program of this build has no test hooks (CMake option TAVEK_TEST_HOOKS)";
  }
  const auto cluster = cluster_or_skip();
  if (!cluster) GTEST_SKIP() << "TAVEK_TEST_PG_URI is not set";
  const TestDatabase database{Engine::kPostgres};
  testing::create_demo(*database.open());
  testing::add_loans(*database.open(), 600);
  const auto reference = testing::liquidate_in_memory(*database.open(), kPeriod);
  // The last loan with entries once the run is done, without its balance
  // and its movements, which would keep it on their own.
  const auto other = database.open();
  const auto take_away = [&] {
    auto loan = other->query(
        "SELECT n_prestamo FROM msp m WHERE tipo_nomina = 'MEN' "
        "AND EXISTS (SELECT 1 FROM liquidacion l WHERE l.n_prestamo = m.n_prestamo) "
        "ORDER BY n_prestamo DESC LIMIT 1");
    const std::array<Value, 1> number{loan->next() ? loan->text(0) : "P99999999"};
    for (const auto* table : {"saldo", "lib", "msp"})
      other->execute(fmt::format("DELETE FROM {} WHERE n_prestamo = $1", table), number);
  };
  auto launch = testing::tavek({"liquidate", "--db", database.db(), "--period", kPeriod});
  launch.env.push_back("TAVEK_TEST_STOP_AFTER=10");
  testing::Process run{launch};
  ASSERT_TRUE(run.wait_stopped());
  other->execute("SET lock_timeout = '300ms'");
  try {
    other->execute("DELETE FROM msp");
    ADD_FAILURE() << "loans were deleted under the run";
  } catch (const DbError& e) {
    EXPECT_NE(std::string{e.what()}.find("another connection holds a lock"), std::string::npos)
        << e.what();
  }
  run.resume();
  const auto done = run.wait();
  EXPECT_EQ(done.exit_status, 0) << done.err;
  EXPECT_EQ(testing::stored_entries(*database.open(), kPeriod), reference.entries);
  try {
    take_away();
    ADD_FAILURE() << "a loan that entries name was deleted";
  } catch (const DbError& e) {
    EXPECT_NE(std::string{e.what()}.find("is named by liquidation entries"), std::string::npos)
        << e.what();
  }
}

// A run puts its period's partitions in place just before it commits, and
// from there readers of the entries wait for it, as it waits for those
// already reading: for the lock timeout at most. A reader that ends in
// time lets the run through; one that does not leaves the run refused and
// the database as it was.
TEST(PgRuns, AReaderOfTheEntriesHoldsARunsEndForTheLockTimeoutAtMost) {
  const auto cluster = cluster_or_skip();
  if (!cluster) GTEST_SKIP() << "TAVEK_TEST_PG_URI is not set";
  const TestDatabase database{Engine::kPostgres};
  testing::create_demo(*database.open());
  const auto reference = testing::liquidate_in_memory(*database.open(), kPeriod);
  const auto first = run_tavek({"liquidate", "--db", database.db(), "--period", kPeriod});
  ASSERT_EQ(first.status, 0) << first.err;
  const auto liquidated = testing::dump(*database.open());
  const auto watch = open_database(*cluster);
  const auto run_waits = [&] {
    for (int i = 0; i < 200; ++i) {
      auto rows = watch->query(fmt::format(
          "SELECT count(*) FROM pg_stat_activity WHERE datname = '{}' AND wait_event_type = "
          "'Lock'",
          database_name(database.db())));
      rows->next();
      if (rows->integer(0) > 0) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  };
  const struct {
    const char* what;
    const char* lock_timeout;  // of the run
    bool reader_ends;          // once the run waits for it
  } cases[] = {
      {"a reader that ends in time", "10s", true},
      {"a reader that outlasts the run's lock timeout", "300ms", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Another period's entries, read in a transaction left open.
    const auto reader = database.open();
    reader->begin_snapshot("");
    reader->query("SELECT count(*) FROM liquidacion WHERE periodo = '2024-02-Q2'")->next();
    testing::Process run{testing::tavek(
        {"liquidate", "--db",
         fmt::format("{}&options=-c%20lock_timeout%3D{}", database.db(), c.lock_timeout),
         "--period", kPeriod})};
    if (c.reader_ends) {
      EXPECT_TRUE(run_waits());
      reader->rollback();
    }
    const auto ended = run.wait();
    if (!c.reader_ends) reader->rollback();
    if (c.reader_ends) {
      EXPECT_EQ(ended.exit_status, 0) << ended.err;
      EXPECT_EQ(testing::stored_entries(*database.open(), kPeriod), reference.entries);
    } else {
      EXPECT_EQ(ended.exit_status, 1);
      EXPECT_TRUE(holds(ended.err, "another connection holds a lock")) << ended.err;
      EXPECT_TRUE(holds(ended.err, "gave up after waiting 300ms")) << ended.err;
    }
    EXPECT_TRUE(testing::same_tables(liquidated, testing::dump(*database.open())));
  }
}

// A proxy on a unix socket between libpq and the test cluster that loses
// the first COMMIT of any of its connections: either its answer (the server
// commits) or the COMMIT itself (the server rolls back). After that it
// serves new connections, or goes away with its socket.
class CommitProxy {
 public:
  enum class Lose { kAnswer, kCommit };

  CommitProxy(const std::string& cluster, Lose lose, bool serve_after)
      : lose_{lose}, serve_after_{serve_after} {
    char* error = nullptr;
    auto* options = PQconninfoParse(cluster.c_str(), &error);
    PQfreemem(error);
    std::string host, port;
    for (auto* o = options; o != nullptr && o->keyword != nullptr; ++o) {
      if (o->val == nullptr) continue;
      if (std::string_view{o->keyword} == "host") host = o->val;
      if (std::string_view{o->keyword} == "port") port = o->val;
    }
    PQconninfoFree(options);
    target_ = fmt::format("{}/.s.PGSQL.{}", host, port);
    port_ = port;
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto address = this->address(fmt::format("{}/.s.PGSQL.{}", dir_.path().string(), port));
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0)
      throw std::runtime_error("the proxy cannot listen");
    accepting_ = std::jthread{[this](std::stop_token stop) { accept_loop(stop); }};
  }
  ~CommitProxy() {
    accepting_.request_stop();
    accepting_.join();
    for (auto& t : pumps_) t.join();
    ::close(listener_);
  }
  CommitProxy(const CommitProxy&) = delete;
  CommitProxy& operator=(const CommitProxy&) = delete;

  // The URI of database `name` through the proxy.
  std::string uri(std::string_view name) const {
    return fmt::format("postgresql:///{}?host={}&port={}&user=postgres", name, dir_.path().string(),
                       port_);
  }
  bool lost() const { return lost_; }

 private:
  static sockaddr_un address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
  }

  void accept_loop(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      pollfd ready{.fd = listener_, .events = POLLIN, .revents = 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      if (lost_ && !serve_after_) {
        ::close(client);
        continue;
      }
      const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const auto target = address(target_);
      if (::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      const std::lock_guard lock{mutex_};
      pumps_.emplace_back([this, client, server] { pump(client, server); });
    }
  }

  void pump(int client, int server) {
    std::array<char, 65536> buffer{};
    for (;;) {
      std::array<pollfd, 2> fds{{{.fd = client, .events = POLLIN, .revents = 0},
                                 {.fd = server, .events = POLLIN, .revents = 0}}};
      if (::poll(fds.data(), 2, 1000) < 0) break;
      if (fds[0].revents != 0) {
        const auto n = ::read(client, buffer.data(), buffer.size());
        if (n <= 0) break;
        const std::string_view chunk{buffer.data(), static_cast<std::size_t>(n)};
        if (holds(chunk, "COMMIT") && !lost_.exchange(true)) {
          if (lose_ == Lose::kAnswer) {
            // The server has the COMMIT; its first byte back means done.
            (void)!::write(server, chunk.data(), chunk.size());
            (void)!::read(server, buffer.data(), buffer.size());
          }
          break;
        }
        if (::write(server, chunk.data(), chunk.size()) != n) break;
      }
      if (fds[1].revents != 0) {
        const auto n = ::read(server, buffer.data(), buffer.size());
        if (n <= 0 || ::write(client, buffer.data(), static_cast<std::size_t>(n)) != n) break;
      }
    }
    ::close(client);
    ::close(server);
  }

  testing::TempDir dir_;
  Lose lose_;
  bool serve_after_;
  std::string target_, port_;
  int listener_ = -1;
  std::atomic<bool> lost_{false};
  std::mutex mutex_;
  std::vector<std::jthread> pumps_;  // guarded by mutex_
  std::jthread accepting_;
};

TEST(PgCommit, ACommitWhoseAnswerIsLostIsSettledOnANewConnection) {
  const auto cluster = cluster_or_skip();
  if (!cluster) GTEST_SKIP() << "TAVEK_TEST_PG_URI is not set";
  const TestDatabase database{Engine::kPostgres};
  testing::create_demo(*database.open());
  const auto reference = testing::liquidate_in_memory(*database.open(), kPeriod);
  const auto name = database_name(database.db());
  const struct {
    const char* name;
    CommitProxy::Lose lose;
    bool serve_after;
    int status;
    const char* message;
    bool written;
  } cases[] = {
      {"the answer lost, the server still there", CommitProxy::Lose::kAnswer, true, 0,
       "period 2024-02-MEN:", true},
      {"the answer lost, the server out of reach", CommitProxy::Lose::kAnswer, false, 4,
       "the outcome is unknown: period 2024-02-MEN may or may not have been written", true},
      {"the COMMIT lost", CommitProxy::Lose::kCommit, true, 1,
       "found it rolled back\nnothing of period 2024-02-MEN was written", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    database.open()->execute("DELETE FROM liquidacion");
    const auto before = testing::dump(*database.open());
    const CommitProxy proxy{*cluster, c.lose, c.serve_after};
    const auto run =
        run_tavek({"liquidate", "--db", proxy.uri(name), "--period", kPeriod, "--threads", "2"});
    EXPECT_TRUE(proxy.lost());
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_TRUE(holds(run.err, c.message)) << run.err;
    if (c.status == 4) {
      EXPECT_TRUE(holds(run.err, "SELECT txid_status(")) << run.err;
    }
    if (c.written) {
      EXPECT_EQ(testing::stored_entries(*database.open(), kPeriod), reference.entries);
    } else {
      EXPECT_TRUE(testing::same_tables(before, testing::dump(*database.open())));
    }
  }
  // An import takes the same way.
  const testing::TempDir dir;
  write_file(dir.path() / "classes.csv", "clase,cpto_k\nNEW,K900\n");
  const CommitProxy proxy{*cluster, CommitProxy::Lose::kAnswer, true};
  const auto run =
      run_tavek({"import", "--db", proxy.uri(name), "cmp", (dir.path() / "classes.csv").string()});
  EXPECT_TRUE(proxy.lost());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(holds(run.out, "Imported 1 row into cmp")) << run.out;
}

}  // namespace
}  // namespace sqlhost
