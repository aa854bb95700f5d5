// SPDX-License-Identifier: Apache-2.0
// The settings reference, docs/settings.md, against what the program reads:
// every table and column of the schema, every setting the procedure asks
// for, and every rule of the check, each where a reader looks for it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "review/settings.h"
#include "sqlhost/review.h"
#include "sqlhost/schema.h"

namespace sqlhost {
namespace {

std::string reference() {
  std::ifstream in{std::string{TAVEK_SOURCE_DIR} + "/docs/settings.md"};
  return {std::istreambuf_iterator<char>{in}, {}};
}

// The section whose heading begins with `heading`, to the next heading of
// its level or above; empty when there is none.
std::string section(const std::string& text, const std::string& heading) {
  const auto start = text.find("\n" + heading);
  if (start == std::string::npos) return {};
  const auto end = text.find("\n## ", start + 1);
  const auto next = text.find("\n### ", start + 1);
  return text.substr(start, std::min(end, next) - start);
}

TEST(SettingsReference, NamesEveryTableAndColumnInTheTablesSection) {
  const auto text = reference();
  ASSERT_FALSE(text.empty());
  for (const auto& table : tables()) {
    const auto part = section(text, fmt::format("### `{}`: ", table.name));
    ASSERT_FALSE(part.empty()) << "no section for table " << table.name;
    for (const auto& column : table.columns)
      EXPECT_NE(part.find(fmt::format("`{}`", column.name)), std::string::npos)
          << table.name << "." << column.name;
  }
}

TEST(SettingsReference, HasASectionForEverySettingAndNamesEveryCheckRule) {
  const auto text = reference();
  for (const auto& setting : review::settings())
    EXPECT_NE(text.find(fmt::format("### `{}`: ", setting.name)), std::string::npos)
        << setting.name;
  for (const auto& rule : check_rules())
    EXPECT_NE(text.find(fmt::format("| `{}` |", rule.name)), std::string::npos) << rule.name;
}

}  // namespace
}  // namespace sqlhost
