// SPDX-License-Identifier: Apache-2.0
#include "host/ledger_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host {
namespace {

// Checks that rows come out once and in order, and that a failure discards rows already added and
// leaves an error that is not blank. The row helper builds the input, and read_codes drains a
// ledger through next.
LibRecord row(const char* code, Real amount) {
  LibRecord r;
  r.CODIGO = code;
  r.VALOR = amount;
  return r;
}

// Uses up the rows it reads, so a second call with nothing added gives an empty list.
std::vector<std::string> read_codes(LedgerRows& ledger) {
  std::vector<std::string> codes;
  for (LibRecord r; ledger.next(r);) codes.emplace_back(r.CODIGO.view());
  return codes;
}

TEST(LedgerRows, HandsOutTheRowsInOrderOnceAndANewStatementStartsAfresh) {
  LedgerRows ledger;
  ledger.add(row("K001", 10));
  ledger.add(row("K002", 20));
  EXPECT_EQ(read_codes(ledger), (std::vector<std::string>{"K001", "K002"}));
  EXPECT_EQ(read_codes(ledger), std::vector<std::string>{});  // read once
  EXPECT_EQ(ledger.error(), "");

  // Sets both messages first, so the empty strings expected below show that clear removes them.
  ledger.fail("no such table", "driver: lib");
  ledger.clear();
  ledger.add(row("K003", 30));
  EXPECT_EQ(read_codes(ledger), std::vector<std::string>{"K003"});
  EXPECT_EQ(ledger.error(), "");
  EXPECT_EQ(ledger.file_error(), "");
}

TEST(LedgerRows, AFailedStatementHasNoRowAndNeverABlankError) {
  struct Case {
    const char* error;
    const char* shown;
  };
  // A message of three blanks counts as blank just as the empty one does, so both give the
  // fallback text.
  const Case cases[] = {
      {"syntax error", "syntax error"},
      {"", "the host's ledger statement failed"},
      {"   ", "the host's ledger statement failed"},
  };
  for (const auto& c : cases) {
    LedgerRows ledger;
    ledger.add(row("K001", 10));  // a row read before the statement failed
    ledger.fail(c.error, "driver message");
    LibRecord buffer;
    EXPECT_FALSE(ledger.next(buffer)) << c.error;
    EXPECT_EQ(ledger.error(), c.shown);
    EXPECT_EQ(ledger.file_error(), "driver message");
  }
}

}  // namespace
}  // namespace host
