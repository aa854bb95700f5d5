// A case for `tavek simulate`: one loan of one period, with everything the
// in-memory host serves the procedure during the call. The file format is
// described in cli/README.md.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <iosfwd>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/records.h"
#include "memhost/memory_host.h"

namespace cli {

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

// Reads a case from its JSON text; throws CaseError.
SimulateCase parse_case(std::string_view json_text);

// Reads a case file; throws CaseError, also when the file cannot be read.
SimulateCase read_case_file(const std::string& path);

// Reads a case from a stream to its end (standard input, for `-`); throws
// CaseError, also when the stream cannot be read.
SimulateCase read_case(std::istream& in);

}  // namespace cli
