// SPDX-License-Identifier: Apache-2.0
#include "quoting.h"

#include <fmt/format.h>

namespace cli {

// Makes text fit one shell word, one CSV field or one table line, each function working alone with
// no shared state.
std::string shell_word(std::string_view text) {
  if (!text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789-_./:@%+=,") == std::string_view::npos)
    return std::string{text};
  std::string word = "'";
  // A single quote cannot stand inside single quotes, so it closes, escapes and reopens them: it's
  // gives 'it'\''s'.
  for (const char c : text) word += c == '\'' ? std::string{"'\\''"} : std::string(1, c);
  return word + "'";
}

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string{text};
  std::string field = "\"";
  for (const char c : text) field += c == '"' ? std::string{"\"\""} : std::string(1, c);
  return field + "\"";
}

std::string counted(std::size_t count, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", count, count == 1 ? one : many);
}

std::string one_line(std::string_view text) {
  std::string line;
  // The cast keeps UTF-8 bytes from 0x80 up, negative where char is signed, from turning into '?'.
  for (const char c : text) line += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  return line;
}

}  // namespace cli
