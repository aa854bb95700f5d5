// SPDX-License-Identifier: Apache-2.0
// The trace log: one plain-text line per traced step, built from literal
// labels and the values of the moment, stored blank-padded in the 1500
// characters of the RRU record and appended to the trace file.
//
// Thread-safety: a TraceLine is a local value; lines go through the calling
// thread's own RRU buffer.
#pragma once

#include <string>
#include <string_view>

#include "deduction/decimal.h"
#include "host/thread_host.h"

namespace deduction {

// A REAL in plain decimal notation: the shortest digits that read back to the
// same double, never an exponent, no decimal point for a whole value, and
// -0 written as 0.
std::string format_real(double value);

// A date with the picture "d6.": DD.MM.YYYY. The year takes at least four
// digits and as many more as it needs, so every serial a DATE holds shows its
// own date, up to 11.07.5879611 at the top of the range (a mistyped year of
// 56782 shows as 56782). A serial of 0 or below holds no date and, as the
// picture shows an empty date, writes nothing.
std::string format_date(host::DaySerial serial);

// A date held in a REAL, cut to a whole day serial when written. A REAL past
// the serials a DATE holds (a date beyond the year 5879611) is no date the
// records know, and writes nothing, as a serial of 0 does.
struct AsDate {
  double serial;
};

// The day serial such a date is written as: cut toward zero to a whole day,
// 0 when it is past the serials a DATE holds.
host::DaySerial day_of(AsDate date);

// A line under construction; pieces are joined with nothing between them.
class TraceLine {
 public:
  TraceLine& operator<<(std::string_view text) {
    text_ += text;
    return *this;
  }
  TraceLine& operator<<(host::Long value);
  TraceLine& operator<<(double value) { return *this << std::string_view{format_real(value)}; }
  TraceLine& operator<<(Decimal158 value) { return *this << value.to_real(); }
  TraceLine& operator<<(AsDate date);

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Stores `text` in the RRU record (its first 1500 characters, blank-padded)
// and appends the record through the host.
void append_trace_line(host::ThreadHost& host, std::string_view text);

}  // namespace deduction
