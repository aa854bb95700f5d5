// SPDX-License-Identifier: Apache-2.0
// The result of `tavek simulate`: what one call of the procedure left on the
// in-memory host, as JSON. The format is described in cli/README.md.
//
// Thread-safety: pure functions over the values passed in.
#pragma once

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <vector>

#include "host/records.h"
#include "memhost/memory_host.h"

namespace cases {

// A loan record with the field names and forms of a case file: texts as
// stored, dates "YYYY-MM-DD" or null, REALs as JSON numbers with a point or
// an exponent, LONGs as integers.
nlohmann::ordered_json msp_json(const host::MspRecord& record);

// The entries of the call, the loan records it stored, the loan buffer after
// it, and what it showed the host: trace lines (trailing blanks removed),
// ledger statements, stop messages and clipboard texts.
nlohmann::ordered_json simulation_result(const std::vector<host::TabNEntry>& entries,
                                         const host::MemoryHost& memory,
                                         const host::ThreadHost& thread);

// Writes a result, indented by two blanks, with a final newline.
void write_result(std::ostream& out, const nlohmann::ordered_json& result);

}  // namespace cases
