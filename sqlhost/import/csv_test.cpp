// SPDX-License-Identifier: Apache-2.0
#include "import/csv.h"

#include <gtest/gtest.h>

#include <sstream>

#include "sqlhost/import.h"

namespace sqlhost {
namespace {

// Runs the reader over in-memory text and checks the records it yields, the delimiters it accepts
// and the place it reports for malformed input. The tests walk tables of cases through read_all(),
// which drains a fresh reader with default limits, so a parse error anywhere in the text escapes
// as an exception and the records before it are lost.
std::vector<CsvRecord> read_all(const std::string& text, char delimiter = ',') {
  // Must outlive the reader, which holds a reference to this stream's buffer.
  std::istringstream in{text};
  CsvReader reader{in, {}, delimiter};
  std::vector<CsvRecord> records;
  while (auto record = reader.next()) records.push_back(std::move(*record));
  return records;
}

using Fields = std::vector<std::string>;

struct ReadCase {
  const char* name;
  std::string text;
  std::vector<Fields> fields;
  std::vector<std::size_t> lines;
};

TEST(CsvReader, ReadsRecordsAsWritten) {
  const ReadCase cases[] = {
      {"plain fields, LF", "a,b,c\n1,2,3\n", {{"a", "b", "c"}, {"1", "2", "3"}}, {1, 2}},
      {"CRLF and no final break", "a,b\r\n1,2", {{"a", "b"}, {"1", "2"}}, {1, 2}},
      {"empty fields", ",x,\n", {{"", "x", ""}}, {1}},
      {"quoted comma and quote", "\"a,b\",\"say \"\"hi\"\"\"\n", {{"a,b", "say \"hi\""}}, {1}},
      {"quoted line breaks count lines",
       "\"two\nlines\",x\r\nnext,y\n",
       {{"two\nlines", "x"}, {"next", "y"}},
       {1, 3}},
      {"quoted empty field", "\"\",a\n", {{"", "a"}}, {1}},
      {"empty lines are skipped", "a\n\n\r\nb\n", {{"a"}, {"b"}}, {1, 4}},
      {"byte-order mark", "\xEF\xBB\xBFname\nx\n", {{"name"}, {"x"}}, {1, 2}},
      {"blanks are data", " a , b \n", {{" a ", " b "}}, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto records = read_all(c.text);
    // Stops the test on a mismatch, because the loop below uses the record index on the expected
    // lists as well.
    ASSERT_EQ(records.size(), c.fields.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].fields, c.fields[i]);
      EXPECT_EQ(records[i].line, c.lines[i]);
    }
  }
}

TEST(CsvReader, SplitsAtTheDelimiterItIsGiven) {
  struct DelimiterCase {
    const char* name;
    char delimiter;
    std::string text;
    std::vector<Fields> fields;
  };
  const DelimiterCase cases[] = {
      // As a spreadsheet writes it where the decimal mark is a comma.
      {"semicolon, commas are data", ';', "a;b\r\n1,5;x,y\r\n", {{"a", "b"}, {"1,5", "x,y"}}},
      {"semicolon quoted", ';', "\"a;b\";\"\"\n", {{"a;b", ""}}},
      {"tab", '\t', "a\tb c\n", {{"a", "b c"}}},
      // A byte above 0x7F compares as the reader gets it, not as a negative char.
      {"byte above ASCII", '\xA7', "a\xA7z\n", {{"a", "z"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto records = read_all(c.text, c.delimiter);
    ASSERT_EQ(records.size(), c.fields.size());
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].fields, c.fields[i]);
  }
  // A delimiter that would be read as a quote or the end of a record.
  for (const char bad : {'"', '\r', '\n', '\0'}) {
    // Shown as a number, since a line break or a NUL would be unreadable in the failure message.
    SCOPED_TRACE(static_cast<int>(bad));
    EXPECT_FALSE(usable_csv_delimiter(bad));
    // The text is well-formed and plays no part: the constructor throws before reading it.
    EXPECT_THROW(read_all("a\n", bad), std::invalid_argument);
  }
}

struct ErrorCase {
  const char* name;
  std::string text;
  std::size_t line;
  std::size_t field;
  std::string reason;
};

TEST(CsvReader, RefusesMalformedRecordsAtTheirPlace) {
  const ErrorCase cases[] = {
      {"unclosed quote", "a,b\n1,\"open\n\nmore", 2, 2, "never closed"},
      {"quote inside a bare field", "a,b\n1,x\"y\n", 2, 2, "not quoted"},
      {"text after the closing quote", "a\n\"x\"y\n", 2, 1, "after the closing quote"},
      {"broken byte-order mark", "\xEF\xBBx\n", 1, 1, "byte-order mark"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      read_all(c.text);
      // Reached when the malformed text was accepted. FAIL() returns from the test instead of
      // throwing, so the handler below is not involved and the remaining cases are not run.
      FAIL() << "no error";
    } catch (const CsvError& e) {
      EXPECT_EQ(e.line(), c.line);
      EXPECT_EQ(e.field(), c.field);
      // Looks for a fragment, so the rest of the message can be reworded without breaking the
      // test.
      EXPECT_NE(std::string{e.what()}.find(c.reason), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace sqlhost
