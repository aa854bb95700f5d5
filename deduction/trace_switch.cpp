// SPDX-License-Identifier: Apache-2.0
#include "deduction/trace_switch.h"

#include "host/text.h"

namespace deduction {

std::uint8_t trace_switch(std::string_view text) {
  const auto begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return 0;
  text = host::trim_right(text.substr(begin));
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const auto point = text.find('.');
  const auto whole = text.substr(0, point);
  const auto fraction =
      point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  // Refuses a lone sign or point, while "5." reads as 5 and ".5" as 0.
  if (whole.empty() && fraction.empty()) return 0;
  unsigned low_bits = 0;  // the whole number modulo 256, digit by digit
  for (const char c : whole) {
    if (c < '0' || c > '9') return 0;
    // Reducing at each digit keeps the sum below 2560, however long the text: "300" goes 3, 30,
    // 44.
    low_bits = (low_bits * 10 + static_cast<unsigned>(c - '0')) % 256;
  }
  for (const char c : fraction) {
    if (c < '0' || c > '9') return 0;
  }
  // Two's complement: the lowest 8 bits of -n are those of 256 - n.
  if (negative) low_bits = (256 - low_bits) % 256;
  return static_cast<std::uint8_t>(low_bits);
}

}  // namespace deduction
