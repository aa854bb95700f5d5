// SPDX-License-Identifier: Apache-2.0
#include "progress.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <utility>

#include "entry_writer.h"
#include "quoting.h"

namespace cli {
namespace {

using std::chrono::milliseconds;

// Checks the exact text of ProgressLine, counted() and EntryWriter by comparing whole strings. The
// timed progress tests hand their own time points to start() and update(), so rates do not depend
// on the speed of the machine, and empty the stream between steps to see one redraw at a time. The
// writer tests compare the full output after finish(), when held lines have gone out.
TEST(ProgressLine, GuessesNoTimeLeftFromTheFirstLoans) {
  std::ostringstream err;
  ProgressLine line{err, true};
  // An hour past the clock's zero, where the last-drawn time starts: a first update within 200 ms
  // of it would be skipped.
  const auto start = ProgressLine::Clock::time_point{} + std::chrono::hours{1};
  line.start(start);
  line.update(100, 5000, start + milliseconds{500});
  EXPECT_EQ(err.str(), "\r100/5000 loans  200 loans/s\x1b[K");
  err.str("");
  // 1000 loans in 2 s make 500 a second, so the 4000 left take 8 s. Two seconds is the earliest a
  // time left is shown.
  line.update(1000, 5000, start + milliseconds{2000});
  EXPECT_EQ(err.str(), "\r1000/5000 loans  500 loans/s  0:08 left\x1b[K");
  err.str("");
  line.clear();
  EXPECT_EQ(err.str(), "\r\x1b[K");
}

TEST(ProgressLine, WithoutAnEraseSequenceBlanksWithSpaces) {
  std::ostringstream err;
  ProgressLine line{err, true, false};
  const auto start = ProgressLine::Clock::time_point{} + std::chrono::hours{1};
  line.start(start);
  // 10 loans in 4 s make 2.5 a second, printed as 2 because ties round to even; the time left uses
  // the unrounded rate, 10 / 2.5 = 4 s.
  line.update(10, 20, start + milliseconds{4000});
  const std::string first = "\r10/20 loans  2 loans/s  0:04 left";
  EXPECT_EQ(err.str(), first);
  err.str("");
  line.update(20, 20, start + milliseconds{5000});  // the end is always drawn
  EXPECT_EQ(err.str(), "\r20/20 loans  4 loans/s  0:00 left");
  err.str("");
  line.clear();
  // `first` already counts one carriage return, so one more character makes room for the second.
  std::string blanked(first.size() + 1, ' ');
  blanked.front() = blanked.back() = '\r';
  EXPECT_EQ(err.str(), blanked);
  EXPECT_EQ(err.str().find('\x1b'), std::string::npos);
}

TEST(ProgressLine, NotShownDrawsNothing) {
  std::ostringstream err;
  ProgressLine line{err, false};
  line.start();
  // Done equals total, which passes the 200 ms limit, so the silence comes from `shown` alone.
  line.update(5, 5);
  line.clear();
  EXPECT_EQ(err.str(), "");
}

TEST(Counted, OneIsSingular) {
  EXPECT_EQ(counted(1, "row", "rows"), "1 row");
  EXPECT_EQ(counted(0, "row", "rows"), "0 rows");
  EXPECT_EQ(counted(2, "entry", "entries"), "2 entries");
}

TEST(EntryWriter, JsonLinesAreOneObjectALine) {
  std::ostringstream out;
  EntryWriter writer{out, EntryFormat::kJsonLines};
  host::MspRecord loan{};
  loan.Empleado = "E1  ";
  loan.N_Prestamo = "P1";
  writer.begin();
  writer.finish();
  EXPECT_EQ(out.str(), "");  // no entries: nothing at all, not even brackets
  writer.begin();
  for (const auto& [code, value] : {std::pair{"K100", 297822.0}, std::pair{"I100", 0.5}}) {
    host::TabNEntry entry{};
    std::memcpy(entry.Concepto, code, 4);
    entry.set_value(value);
    writer.write(loan, entry);
  }
  writer.finish();
  EXPECT_EQ(out.str(),
            "{\"empleado\":\"E1\",\"n_prestamo\":\"P1\",\"concepto\":\"K100\",\"valor\":297822.0}\n"
            "{\"empleado\":\"E1\",\"n_prestamo\":\"P1\",\"concepto\":\"I100\",\"valor\":0.5}\n");
}

// The writer keeps its lines and sends them a few pages at a time: every
// line goes out once, in order, however many pages they fill.
TEST(EntryWriter, LinesPastManyPagesGoOutOnceAndInOrder) {
  std::ostringstream out;
  EntryWriter writer{out, EntryFormat::kCsv};
  host::MspRecord loan{};
  loan.Empleado = "E1";
  std::string expected = "empleado,n_prestamo,concepto,valor\n";
  writer.begin();
  for (int n = 0; n < 20000; ++n) {
    const auto number = fmt::format("P{:06}", n);
    loan.N_Prestamo = number;
    host::TabNEntry entry{};
    std::memcpy(entry.Concepto, "K100", 4);
    // A quarter is exact in binary, so values print as short text such as 3.25.
    entry.set_value(n + 0.25);
    writer.write(loan, entry);
    expected += fmt::format("E1,{},K100,{}\n", number, n + 0.25);
  }
  EXPECT_LT(out.str().size(), expected.size());  // the last lines wait for finish()
  writer.finish();
  EXPECT_EQ(out.str(), expected);
}

}  // namespace
}  // namespace cli
