// SPDX-License-Identifier: Apache-2.0
// The trace switch of a call, from the text of the interest concept's
// variable "MSP:TAVEK". One rule, shared by the call and by whoever wants to
// know beforehand whether a concept's loans will be traced.
//
// Thread-safety: a pure function.
#pragma once

#include <cstdint>
#include <string_view>

namespace deduction {

// The text read as a decimal number, taken as a whole number, its lowest 8
// bits; nonzero switches tracing on. A blank text reads as 0. A fraction keeps
// its whole part ("1.9" is 1), a sign is allowed, and a text that is not a
// decimal number at all ("yes", "1e3", "1 2") reads as 0, so such a value
// leaves tracing off rather than guessing.
std::uint8_t trace_switch(std::string_view text);

}  // namespace deduction
