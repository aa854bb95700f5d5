// SPDX-License-Identifier: Apache-2.0
// An in-memory host: the table library, helper library and runtime services
// of one thread, over data held in memory. Unit tests and `tavek simulate`
// run the procedure on it.
//
// Thread-safety: one MemoryHost serves one thread. Several threads each use
// their own MemoryHost and may share one ResultQueue.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/thread_host.h"

struct sqlite3;
struct sqlite3_stmt;

namespace host {

class MemoryHost final : public TableLibrary, public HelperLibrary, public Runtime {
 public:
  // A ledger row with the loan it belongs to.
  struct LedgerRow {
    std::string EMPLEADO;
    std::string N_PRESTAMO;
    LibRecord row;

    friend bool operator==(const LedgerRow&, const LedgerRow&) = default;
  };
  struct LedgerFailure {
    std::string error;    // error text of the failed operation
    std::string message;  // the driver's own message
  };

  // --- Data the host serves -------------------------------------------------
  std::map<std::string, std::string> parameters;  // run parameters, by exact name
  // Concept variables: concept code (trailing blanks removed) -> name -> value.
  std::map<std::string, std::map<std::string, std::string>> concept_variables;
  // Balances: loan number -> concept code (both trailing blanks removed).
  std::map<std::string, std::map<std::string, Real>> balances;
  // The ledger: the table LIB (EMPLEADO, N_PRESTAMO, FECHA, CODIGO, VALOR,
  // VALOR_MENOS, REFERENCIA) of an in-memory SQL database, loaded from these
  // rows when a statement is sent and they changed since the last load. Dates
  // are held as 'YYYY-MM-DD', a row without a date as NULL; texts compare with
  // trailing blanks ignored. A row whose amount is not a finite number, or
  // dated after the year 9999, is refused: the statement fails, naming it.
  std::vector<LedgerRow> ledger;
  std::optional<LedgerFailure> ledger_failure;  // makes every ledger statement fail
  StopAnswer stop_answer = StopAnswer::kContinue;

  // --- What the procedure did -----------------------------------------------
  std::vector<MspRecord> stores;        // loan records stored
  std::vector<std::string> trace;       // trace records, 1500 characters each
  std::vector<std::string> statements;  // statements sent to the ledger
  std::vector<std::string> stop_messages;
  std::vector<std::string> clipboard;

  // TableLibrary. The ledger statement runs as sent, one statement that reads
  // rows (anything else fails); its result columns fill the LIB record by name
  // (FECHA, CODIGO, VALOR, VALOR_MENOS, REFERENCIA, any letter case), and a
  // field the result has no column for, or a NULL, reads blank or 0.
  void put_msp(const MspRecord& record) override;
  void add_rru(const RruRecord& record) override;
  void send_lib_sql(std::string_view statement) override;
  bool next_lib(LibRecord& buffer) override;
  std::string error() const override;
  std::string file_error() const override;

  // HelperLibrary
  std::string LEERVSV(std::string_view name, std::uint8_t option, std::string_view description,
                      std::string_view value_type, std::string_view default_value) override;
  std::string VARCPTGEN(std::string_view concept_code, std::string_view create,
                        std::string_view ask, std::string_view variable,
                        std::uint8_t option) override;
  Real O_SLDMSP(std::string_view loan, std::string_view concept_code,
                BalanceOptions options) override;
  DaySerial O_FCHCOMERCIAL(DaySerial date, Long days, std::string_view operation) override;
  std::string FNSQLFMT(std::string_view value) override;

  // Runtime
  StopAnswer stop(std::string_view message) override;
  void set_clipboard(std::string_view text) override;

  // Points a thread host's services at this host and `queue`.
  void attach(ThreadHost& thread, ResultQueue& queue);

 private:
  struct CloseDatabase {
    void operator()(sqlite3* db) const;
  };
  struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const;
  };
  using Database = std::unique_ptr<sqlite3, CloseDatabase>;
  using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

  // Result column of each LIB field; -1 when the result has none.
  struct LibColumns {
    int FECHA = -1, CODIGO = -1, VALOR = -1, VALOR_MENOS = -1, REFERENCIA = -1;
  };

  bool load_ledger();
  void fail(std::string error, std::string message);
  void fail_with_engine_error(int code);

  Database db_;
  std::optional<std::vector<LedgerRow>> loaded_;  // the rows LIB holds now
  Statement rows_;                                // the running ledger statement
  LibColumns columns_;
  std::size_t rows_read_ = 0;
  std::string error_;
  std::string file_error_;
};

}  // namespace host
