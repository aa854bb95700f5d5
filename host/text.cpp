/*
 * Changes and compares letter case by arithmetic on ASCII letters alone, so no locale matters and
 * the bytes of UTF-8 letters pass unchanged.
 */
#include "host/text.h"

namespace host {

std::string upper_trimmed(std::string_view text) {
  std::string result{trim_right(text)};
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

namespace {

constexpr char lower_letter(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string result{text};
  for (char& c : result) c = lower_letter(c);
  return result;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The loop indexes b by the size of a; trailing blanks count here, unlike in same_text.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_letter(a[i]) != lower_letter(b[i])) return false;
  return true;
}

}  // namespace host
