// SPDX-License-Identifier: Apache-2.0
// The host of one liquidating thread over the payroll database: the table
// library, the helper library and the runtime services that the procedure
// calls, served from that thread's own connection.
//
// Reads go to the database inside the thread's read snapshot: the run
// parameters and concept variables once per run (the snapshot does not
// change under it), and the loan's ledger and balance from the block the run
// read for its loans (block_reads.h) when the host has one. The procedure's
// writes (the loan records it stores, its trace lines) are kept in the
// call's record for the run to write when the loan's block is done.
//
// Thread-safety: an SqlHost belongs to one thread at a time, with its
// connection. The stop callback may be called from any host's thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "block_reads.h"
#include "host/thread_host.h"
#include "rows/record_io.h"
#include "sqlhost/database.h"
#include "sqlhost/liquidation.h"

namespace sqlhost {

// Answers a stop message: go on, or end the run.
using StopHandler = std::function<host::StopAnswer(const LedgerStop& stop)>;

// The rows of the ledger statement being read: from the database, or held
// from the block's read of the ledger.
struct LedgerScan {
  std::unique_ptr<Rows> rows;
  std::optional<bool> first;  // whether there is a first row, until it is given
  int fecha = 0, codigo = 0, valor = 0, valor_menos = 0, referencia = 0;
  std::optional<std::span<const host::LibRecord>> held;
  std::size_t next = 0;
};

class SqlHost final : public host::TableLibrary, public host::HelperLibrary, public host::Runtime {
 public:
  // `payroll_type` selects the run parameters; `keep_trace` whether trace
  // records are kept or only counted.
  SqlHost(Connection& connection, std::string payroll_type, StopHandler on_stop, bool keep_trace);

  // Points a thread host's services at this host and `queue`.
  void attach(host::ThreadHost& thread, host::ResultQueue& queue);

  // The block of loans being liquidated, read in this host's snapshot; it
  // must outlive its use. nullptr: every read goes to the database.
  void use_block(const BlockReads* block) { block_ = block; }

  // The loan's stored balance on a concept (as O_SLDMSP reads it), nullopt
  // when none is stored.
  std::optional<host::Real> stored_balance(std::string_view loan, std::string_view concept_code);

  // Starts the record of a new call.
  void begin_call();
  // What the call left; the record starts empty again.
  CallEffects take_call();

  // TableLibrary
  void put_msp(const host::MspRecord& record) override;
  void add_rru(const host::RruRecord& record) override;
  bool keeps_trace_lines() const override { return keep_trace_; }
  void send_lib_sql(std::string_view statement) override;
  bool next_lib(host::LibRecord& buffer) override;
  std::string error() const override;
  std::string file_error() const override;

  // HelperLibrary
  std::string LEERVSV(std::string_view name, std::uint8_t option, std::string_view description,
                      std::string_view value_type, std::string_view default_value) override;
  std::string VARCPTGEN(std::string_view concept_code, std::string_view create,
                        std::string_view ask, std::string_view variable,
                        std::uint8_t option) override;
  host::Real O_SLDMSP(std::string_view loan, std::string_view concept_code,
                      host::BalanceOptions options) override;
  host::DaySerial O_FCHCOMERCIAL(host::DaySerial date, host::Long days,
                                 std::string_view operation) override;
  std::string FNSQLFMT(std::string_view value) override;

  // Runtime
  host::StopAnswer stop(std::string_view message) override;
  void set_clipboard(std::string_view text) override;

  // The error text of a failed ledger statement.
  static constexpr std::string_view kLedgerError = "Ledger query failed";

 private:
  std::unique_ptr<Rows> run_ledger_statement(std::string_view statement,
                                             std::span<const Value> params);

  Connection& db_;
  const std::string payroll_type_;
  const StopHandler on_stop_;
  const bool keep_trace_;

  const BlockReads* block_ = nullptr;
  // Run parameters and concept variables as read, none when not set; a few
  // of each, so a list searched in turn.
  struct Remembered {
    std::string first, second;  // the name; or the concept and the variable
    std::optional<std::string> value;
  };
  std::vector<Remembered> parameters_, variables_;

  CallEffects call_;
  std::optional<LedgerScan> ledger_;
  std::string statement_;  // the last ledger statement
  std::string error_;
  std::string file_error_;
};

}  // namespace sqlhost
