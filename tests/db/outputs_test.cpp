// SPDX-License-Identifier: Apache-2.0
// Where the commands' outputs go, end to end through the `tavek` program on
// both engines: the period's page and the schedule charts written through to
// a FIFO, a device or standard output and never replaced by a file, links
// kept, new charts their owner's alone, empty names refused; and output lost
// to a full disk or a reader that has gone told with its status, never
// reported as done.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "cli/exit_status.h"
#include "sqlhost/payroll_support.h"
#include "sqlhost/test_support.h"

namespace sqlhost {
namespace {

namespace fs = std::filesystem;
namespace exit_status = cli::exit_status;
using testing::Launch;
using testing::Process;
using testing::run_tavek;

constexpr const char* kPeriod = "2024-02-MEN";

std::string text_of(const fs::path& path) {
  std::ifstream in{path, std::ios::binary};
  return {std::istreambuf_iterator<char>{in}, {}};
}

bool holds(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

mode_t permissions_of(const fs::path& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator{dir}) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// What a reader of the FIFO `path` gets while `run` runs. The FIFO is open
// for reading before the program starts, so that its writer never waits and
// a program that puts a file in the FIFO's place leaves the reader with
// nothing rather than waiting for ever.
template <class Run>
std::string read_fifo_while(const fs::path& path, Run run) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "(the FIFO cannot be opened)";
  std::atomic<bool> ended{false};
  std::string got;
  std::thread reader{[&] {
    char chunk[4096];
    for (;;) {
      pollfd wait{.fd = fd, .events = POLLIN, .revents = 0};
      ::poll(&wait, 1, 50);
      const auto read = ::read(fd, chunk, sizeof chunk);
      if (read > 0) {
        got.append(chunk, static_cast<std::size_t>(read));
        continue;
      }
      // 0: the writer has gone, or none came; either way done once the
      // program has ended.
      if (ended.load() && (read == 0 || errno != EINTR)) break;
    }
  }};
  run();
  ended.store(true);
  reader.join();
  ::close(fd);
  return got;
}

class OutputsTest : public testing::DemoPayrollTest {
 protected:
  void SetUp() override {
    testing::DemoPayrollTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const auto run = run_tavek({"liquidate", "--db", db(), "--period", kPeriod});
    ASSERT_EQ(run.status, 0) << run.err;
  }

  // The commands that write a page or a chart to `path`.
  std::vector<std::pair<std::string, std::vector<std::string>>> writers_to(
      const std::string& path) const {
    return {
        {"the page", {"report", "--db", db(), "--period", kPeriod, "--html", path}},
        {"a schedule's chart", {"schedule", "--db", db(), "--loan", "P24001", "--chart", path}},
        {"a simulated schedule's chart",
         {"simulate", TAVEK_EXAMPLE_CASE, "--periods", "6", "--chart", path}},
    };
  }
};

INSTANTIATE_TEST_SUITE_P(Sqlite, OutputsTest, ::testing::Values(Engine::kSqlite),
                         testing::EngineName{});
INSTANTIATE_TEST_SUITE_P(Pg, OutputsTest, ::testing::Values(Engine::kPostgres),
                         testing::EngineName{});

TEST_P(OutputsTest, APageOrChartGoesThroughAFifoADeviceOrALinkAndLeavesThemInPlace) {
  const testing::TempDir dir;
  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto to_null = dir.path() / "to-null";
  fs::create_symlink("/dev/null", to_null);
  const auto to_full = dir.path() / "to-full";
  fs::create_symlink("/dev/full", to_full);
  const auto file = dir.path() / "kept.out";
  const auto to_file = dir.path() / "to-file";
  fs::create_symlink("kept.out", to_file);
  const auto to_nothing = dir.path() / "to-nothing";
  fs::create_symlink("made.out", to_nothing);
  const std::vector<std::string> names{"fifo",    "kept.out",   "to-file",
                                       "to-full", "to-nothing", "to-null"};

  for (const auto& [name, args] : writers_to(fifo.string())) {
    SCOPED_TRACE(name + " to a FIFO");
    testing::RunResult run;
    const auto got = read_fifo_while(fifo, [&, &command = args] { run = run_tavek(command); });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(holds(got, "</svg>") || holds(got, "</html>")) << got.substr(0, 200);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
  }
  for (const auto& [name, args] : writers_to(to_null.string())) {
    SCOPED_TRACE(name + " to a link to /dev/null");
    const auto run = run_tavek(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(to_null)));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
  }
  // A device that refuses the bytes: the command fails, and says so.
  for (const auto& [name, args] : writers_to(to_full.string())) {
    SCOPED_TRACE(name + " to a link to /dev/full");
    const auto run = run_tavek(args);
    EXPECT_EQ(run.status, exit_status::kNothingWritten) << run.err;
    EXPECT_TRUE(
        holds(run.err, fmt::format("cannot write {}: No space left on device", to_full.string())))
        << run.err;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(to_full)));
  }
  // A link to a file: the file is replaced, the link stays; a link that
  // leads nowhere yet makes the file it names.
  for (const auto& link : {to_file, to_nothing}) {
    for (const auto& [name, args] : writers_to(link.string())) {
      SCOPED_TRACE(fmt::format("{} to {}", name, link.filename().string()));
      const auto run = run_tavek(args);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
      const auto written = text_of(fs::canonical(link));
      EXPECT_TRUE(holds(written, "</svg>") || holds(written, "</html>")) << written.substr(0, 200);
      EXPECT_EQ(permissions_of(link), 0600);
    }
  }
  auto with_made = names;
  with_made.insert(with_made.begin() + 2, "made.out");
  EXPECT_EQ(names_in(dir.path()), with_made);
}

// The entries and the trace go as the page and the charts do: a link to a
// file stays a link, and the file it leads to is replaced.
TEST_P(OutputsTest, AnEntriesOrTraceFileThatIsALinkStaysALink) {
  const testing::TempDir dir;
  const auto entries = dir.path() / "entries.csv";
  const auto trace = dir.path() / "trace.txt";
  std::ofstream{entries} << "older entries\n";
  fs::create_symlink("entries.csv", dir.path() / "entries-link");
  fs::create_symlink("trace.txt", dir.path() / "trace-link");
  const auto listed = run_tavek({"entries", "--db", db(), "--period", kPeriod, "--format", "csv"});
  ASSERT_EQ(listed.status, 0) << listed.err;

  const auto stored = run_tavek({"entries", "--db", db(), "--period", kPeriod, "--format", "csv",
                                 "--out", (dir.path() / "entries-link").string()});
  EXPECT_EQ(stored.status, 0) << stored.err;
  EXPECT_EQ(text_of(entries), listed.out);
  const auto traced =
      run_tavek({"liquidate", "--db", db(), "--period", kPeriod, "--dry-run", "--out", "/dev/null",
                 "--trace", (dir.path() / "trace-link").string()});
  EXPECT_EQ(traced.status, 0) << traced.err;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(trace)));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.path() / "entries-link")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.path() / "trace-link")));
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"entries-link", "entries.csv", "trace-link", "trace.txt"}));
}

TEST_P(OutputsTest, AChartOnStandardOutputIsTheChartAlone) {
  // A file named - would be made in the tests' directory.
  const fs::path dash{"-"};
  fs::remove(dash);
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"schedule", {"schedule", "--db", db(), "--loan", "P24001", "--chart", "-"}},
      {"simulate", {"simulate", TAVEK_EXAMPLE_CASE, "--periods", "6", "--chart", "-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = run_tavek(c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("<?xml", 0), 0U) << run.out.substr(0, 200);
    EXPECT_TRUE(run.out.ends_with("</svg>\n"));
    EXPECT_FALSE(fs::remove(dash));

    // The schedule asked for in a format as well would share it.
    auto both = c.args;
    both.insert(both.end(), {"--format", "csv"});
    const auto refused = run_tavek(both);
    EXPECT_EQ(refused.status, exit_status::kInputRefused) << refused.err;
    EXPECT_TRUE(holds(refused.err, "--chart - and the schedule would both go to standard output"))
        << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_FALSE(fs::remove(dash));
  }
}

TEST_P(OutputsTest, ANewChartIsItsOwnersAloneAndOneDrawnAgainKeepsItsPermissions) {
  const auto umask_was = ::umask(022);
  const testing::TempDir dir;
  const auto fresh = dir.path() / "new.svg";
  const auto again = dir.path() / "again.svg";
  std::ofstream{again} << "an older chart\n";
  fs::permissions(again, fs::perms{0640});
  for (const auto& path : {fresh, again}) {
    for (const auto& [name, args] : writers_to(path.string())) {
      if (name == "the page") continue;
      SCOPED_TRACE(fmt::format("{} to {}", name, path.filename().string()));
      const auto run = run_tavek(args);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(permissions_of(path), path == fresh ? 0600 : 0640);
      EXPECT_TRUE(holds(text_of(path), "</svg>"));
      fs::remove(fresh);
    }
  }
  ::umask(umask_was);
}

TEST_P(OutputsTest, AnEmptyOutputNameIsAUsageError) {
  const auto before = testing::dump(*connect());
  for (const auto& [name, args] : writers_to("")) {
    SCOPED_TRACE(name);
    const auto run = run_tavek(args);
    EXPECT_EQ(run.status, exit_status::kUsage) << run.err;
    EXPECT_TRUE(holds(run.err, "an empty name: give a file, or - for standard output")) << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_TRUE(testing::same_tables(before, testing::dump(*connect())));
}

// Standard output on a full disk, and a pipe whose reader has gone (`|
// head` once it has its lines): what the command shows is lost, and its
// status says so: 1 where it wrote nothing, 3 where the database took what
// it wrote all the same.
TEST_P(OutputsTest, OutputLostToAFullDiskOrAGoneReaderIsNeverDone) {
  const testing::TempDir dir;
  const auto csv = dir.path() / "cmp.csv";
  std::ofstream{csv} << "clase,nombre\nNEW,a class of its own\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {"--help", {"--help"}, 1, "tavek: cannot write the help to standard output"},
      {"--version", {"--version"}, 1, "tavek: cannot write the version to standard output"},
      {"a command's help", {"schedule", "--help"}, 1, "cannot write the help to standard output"},
      {"schedule",
       {"schedule", "--db", db(), "--loan", "P24001"},
       1,
       "tavek schedule: cannot write the schedule to standard output"},
      {"periods", {"periods", "--db", db()}, 1, "tavek periods: cannot write the periods"},
      {"explain --db",
       {"explain", "--db", db(), "--period", kPeriod, "--loan", "P24001"},
       1,
       "tavek explain: cannot write the explanation to standard output"},
      {"explain a case",
       {"explain", TAVEK_EXAMPLE_CASE},
       1,
       "tavek explain: cannot write the explanation to standard output"},
      {"simulate", {"simulate", TAVEK_EXAMPLE_CASE}, 1, "tavek simulate: cannot write the result"},
      {"simulate a schedule",
       {"simulate", TAVEK_EXAMPLE_CASE, "--until-paid"},
       1,
       "tavek simulate: cannot write the schedule"},
      {"a chart on standard output",
       {"schedule", "--db", db(), "--loan", "P24001", "--chart", "-"},
       1,
       "the chart cannot be written: cannot write standard output"},
      {"the page on standard output",
       {"report", "--db", db(), "--period", kPeriod, "--html", "-"},
       1,
       "tavek report: cannot write standard output"},
      {"a schema up to date", {"init", "--db", db()}, 1, "tavek init: cannot write the summary"},
  };
  const auto before = testing::dump(*connect());
  for (const bool gone_reader : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, gone_reader ? "a gone reader" : "a full disk"));
      auto launch = testing::tavek(c.args);
      if (gone_reader)
        launch.out_to_gone_reader = true;
      else
        launch.out = "/dev/full";
      const auto run = Process{launch}.wait();
      EXPECT_EQ(run.signal, 0);
      EXPECT_EQ(run.exit_status, c.status) << run.err;
      EXPECT_TRUE(holds(run.err, c.message)) << run.err;
      EXPECT_TRUE(holds(run.err, gone_reader ? "Broken pipe" : "No space left on device"))
          << run.err;
    }
  }
  EXPECT_TRUE(testing::same_tables(before, testing::dump(*connect())));

  // Commands that write the database: a period added is told before it is
  // committed, and one that cannot be told is not added; a close, a reopen,
  // an import and a new schema are done all the same, and say so.
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string message;
  } writes[] = {
      {"periods --add-next",
       {"periods", "--db", db(), "--add-next", "MEN"},
       1,
       "cannot write the new period to standard output: No space left on device\nnothing was "
       "written"},
      {"close",
       {"close", "--db", db(), "--period", kPeriod},
       3,
       "cannot write the summary to standard output: No space left on device\nperiod "
       "2024-02-MEN was closed all the same"},
      {"reopen",
       {"reopen", "--db", db(), "--period", kPeriod},
       3,
       "period 2024-02-MEN was reopened all the same"},
      {"import",
       {"import", "--db", db(), "cmp", csv.string()},
       3,
       fmt::format("the rows of {} were imported all the same", csv.string())},
      {"init of a new database",
       {"init", "--db", (dir.path() / "new.sqlite").string()},
       3,
       "tavek init: cannot write the summary to standard output: No space left on device\nthe "
       "payroll schema was written all the same"},
  };
  for (const auto& c : writes) {
    SCOPED_TRACE(c.name);
    auto launch = testing::tavek(c.args);
    launch.out = "/dev/full";
    const auto run = Process{launch}.wait();
    EXPECT_EQ(run.exit_status, c.status) << run.err;
    EXPECT_TRUE(holds(run.err, c.message)) << run.err;
  }
  const auto periods = run_tavek({"periods", "--db", db()});
  EXPECT_FALSE(holds(periods.out, "2024-03-MEN")) << periods.out;
  EXPECT_TRUE(holds(periods.out, "2024-02-MEN  MEN   2024-02-01  2024-02-29  liquidated"))
      << periods.out;
  auto names = connect()->query("SELECT count(*) FROM cmp WHERE clase = 'NEW'");
  ASSERT_TRUE(names->next());
  EXPECT_EQ(names->integer(0), 1);
}

}  // namespace
}  // namespace sqlhost
