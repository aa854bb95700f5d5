// SPDX-License-Identifier: Apache-2.0
#include "host/sql_literal.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace host {
namespace {

TEST(SqlLiteral, QuotesAndDoublesInnerQuotes) {
  struct Case {
    std::string_view value;
    std::string_view literal;
  };
  const Case cases[] = {
      {"", "''"},
      {"E100", "'E100'"},
      {"O'Brien", "'O''Brien'"},
      {"'", "''''"},
      {"''", "''''''"},
      {"  E 1  ", "'  E 1  '"},  // blanks kept, inside and around
      {"a\\'b", "'a\\''b'"},     // a backslash is an ordinary character in SQL text
  };
  for (const auto& c : cases) EXPECT_EQ(sql_literal(c.value), c.literal) << c.value;
}

TEST(SqlLiteral, RefusesNul) {
  EXPECT_THROW(sql_literal(std::string_view{"E1\0' OR 1=1", 11}), std::invalid_argument);
}

// Whatever the value, the engine reads the literal back as that value and
// finds nothing after it.
TEST(SqlLiteral, EngineReadsBackExactlyTheValue) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db{raw, &sqlite3_close};
  const std::string values[] = {
      "",
      "plain",
      "O'Brien",
      "' OR '1'='1",
      "'; DROP TABLE LIB; --",
      "x' --",
      "/* a */",
      "*/ 'b' /*",
      "a;b",
      "\\'); SELECT 1; --",
      "\"quoted\"",
      "line\nbreak\ttab\r",
      "Pe\xc3\xb1"
      "a",
      std::string(300, '\''),
  };
  for (const auto& value : values) {
    SCOPED_TRACE(value);
    const auto statement = "SELECT " + sql_literal(value);
    sqlite3_stmt* compiled = nullptr;
    const char* rest = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.get(), statement.c_str(), -1, &compiled, &rest), SQLITE_OK);
    const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> guard{compiled,
                                                                           &sqlite3_finalize};
    EXPECT_STREQ(rest, "");
    ASSERT_EQ(sqlite3_column_count(compiled), 1);
    ASSERT_EQ(sqlite3_step(compiled), SQLITE_ROW);
    ASSERT_EQ(sqlite3_column_type(compiled, 0), SQLITE_TEXT);
    const std::string read{reinterpret_cast<const char*>(sqlite3_column_text(compiled, 0)),
                           static_cast<std::size_t>(sqlite3_column_bytes(compiled, 0))};
    EXPECT_EQ(read, value);
    EXPECT_EQ(sqlite3_step(compiled), SQLITE_DONE);
  }
}

// Reading a literal back gives the value it was written from, and takes
// exactly the literal off the text; what is no whole literal is left alone.
TEST(SqlLiteral, ReadsBackWhatItWrites) {
  for (const std::string& value :
       std::vector<std::string>{"", "E001", "O'Brien", "''", std::string(40, '\''), "a b  "}) {
    SCOPED_TRACE(value);
    const auto written = sql_literal(value) + " AND x";
    std::string_view text = written;
    EXPECT_EQ(read_sql_literal(text), value);
    EXPECT_EQ(text, " AND x");
  }
  for (const std::string& bad : std::vector<std::string>{
           "", "E001'", "'never closed", "'ends in a doubled quote''", std::string{"'nul\0'", 6}}) {
    SCOPED_TRACE(bad);
    std::string_view text = bad;
    EXPECT_EQ(read_sql_literal(text), std::nullopt);
    EXPECT_EQ(text, bad);
  }
}

}  // namespace
}  // namespace host
