// SPDX-License-Identifier: Apache-2.0
// A case for `tavek simulate`: one loan of one period, with everything the
// in-memory host serves the procedure during the call. The file format is
// described in cli/README.md.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <array>
#include <iosfwd>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/records.h"
#include "memhost/memory_host.h"

namespace cases {

struct SimulateCase {
  // The buffers the host positions before the call.
  host::MspRecord MSP;
  host::CmpRecord CMP;
  host::CprRecord CPR;
  host::TnmRecord TNM;

  // What the host serves during the call, keyed as host::MemoryHost keys it.
  std::map<std::string, std::string> parameters;
  std::map<std::string, std::map<std::string, std::string>> concept_variables;
  std::map<std::string, std::map<std::string, host::Real>> balances;
  std::vector<host::MemoryHost::LedgerRow> ledger;
  std::optional<host::MemoryHost::LedgerFailure> ledger_failure;
  host::StopAnswer stop_answer = host::StopAnswer::kContinue;

  // Puts the case on a host: its buffers on `thread`, its data on `memory`.
  void load_into(host::MemoryHost& memory, host::ThreadHost& thread) const;
};

// A case that cannot be run as given. The message names the field, as in
// `MSP.F_Prestamo: impossible date "2023-02-30"`, or says where the JSON
// text is malformed.
class CaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value of the wrong kind for its place, as a number where a text goes. A
// CaseError, so that a caller that refuses any bad case refuses it too.
class CaseTypeError : public CaseError {
 public:
  using CaseError::CaseError;
};

// The names a case gives: the records the host positions before the call,
// then the sections of what the in-memory host serves during it.
inline constexpr std::array<std::string_view, 4> kCaseRecords{"MSP", "CMP", "CPR", "TNM"};
inline constexpr std::array<std::string_view, 6> kCaseSections{
    "parameters", "concept_variables", "balances", "LIB", "LIB_error", "stop_answer"};

// Reads a case from its JSON text; throws CaseError.
SimulateCase parse_case(std::string_view json_text);

// Reads into `c` the records (kCaseRecords) that `records`, an object of a
// case's shape, gives, by a case's rules; a record it does not give keeps
// its start value, and its other members are not looked at. Throws
// CaseError naming the field, for other readers of records than the file's.
void read_records(const nlohmann::ordered_json& records, SimulateCase& c);

// Reads a case file; throws CaseError, also when the file cannot be read.
SimulateCase read_case_file(const std::string& path);

// Reads a case from a stream to its end (standard input, for `-`); throws
// CaseError, also when the stream cannot be read.
SimulateCase read_case(std::istream& in);

}  // namespace cases
