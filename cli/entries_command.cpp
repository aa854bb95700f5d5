// SPDX-License-Identifier: Apache-2.0
#include "entries_command.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <ostream>

#include "cli/exit_status.h"
#include "entries_output.h"
#include "host/text.h"
#include "liquidate_command.h"
#include "quoting.h"
#include "sqlhost/database.h"
#include "sqlhost/journal.h"
#include "sqlhost/stored_entries.h"

namespace cli {

namespace {

// The stored entry as the run handed it to the entries' writer: the loan's
// codes, and the queue entry with its concept code and amount.
void write_stored(EntryWriter& writer, const sqlhost::StoredEntry& stored) {
  host::MspRecord loan;
  loan.Empleado = stored.empleado;
  loan.N_Prestamo = stored.n_prestamo;
  host::TabNEntry entry;
  const auto code = std::string_view{stored.concepto}.substr(0, 4);
  std::ranges::copy(code, entry.Concepto);
  entry.set_value(stored.valor);
  writer.write(loan, entry);
}

// Payslip lines as they come, kept a few pages before they go to the stream.
// Codes as the entries show them, trailing blanks gone; amounts and
// balances exactly as stored, as the entries' csv and json carry them.
class PayslipWriter {
 public:
  PayslipWriter(std::ostream& out, PayslipFormat format) : out_{out}, format_{format} {
    if (format_ == PayslipFormat::kCsv)
      text_ +=
          "empleado,n_prestamo,concepto,nombre,kind,valor,balance_after,installment,"
          "installments\n";
  }

  void write(const sqlhost::PayslipLine& line) {
    const auto& e = line.entry;
    const auto empleado = host::trim_right(e.empleado);
    const auto n_prestamo = host::trim_right(e.n_prestamo);
    const auto concepto = host::trim_right(std::string_view{e.concepto}.substr(0, 4));
    const auto optional_text = [](const auto& value) {
      return value ? fmt::format("{}", *value) : std::string{};
    };
    if (format_ == PayslipFormat::kCsv) {
      fmt::format_to(std::back_inserter(text_), "{},{},{},{},{},{},{},{},{}\n", csv_field(empleado),
                     csv_field(n_prestamo), csv_field(concepto), csv_field(line.concept_name),
                     sqlhost::name(line.kind), e.valor, optional_text(line.balance_after),
                     optional_text(line.installment), optional_text(line.installments));
    } else {
      const auto optional_json = [](const auto& value) {
        return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
      };
      const auto kind = sqlhost::name(line.kind);
      const nlohmann::ordered_json item{
          {"empleado", empleado},
          {"n_prestamo", n_prestamo},
          {"concepto", concepto},
          {"nombre", line.concept_name},
          {"kind", kind.empty() ? nlohmann::json(nullptr) : nlohmann::json(kind)},
          {"valor", e.valor},
          {"balance_after", optional_json(line.balance_after)},
          {"installment", optional_json(line.installment)},
          {"installments", optional_json(line.installments)}};
      // A text that is not UTF-8 (SQLite keeps any bytes) shows U+FFFD
      // where its bytes cannot be read, rather than losing the line.
      text_ += item.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      text_ += '\n';
    }
    if (text_.size() >= kSendAt) send();
  }

  void finish() {
    send();
    out_.flush();
  }

 private:
  static constexpr std::size_t kSendAt = 64 * 1024;

  void send() {
    out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
  }

  std::ostream& out_;
  PayslipFormat format_;
  std::string text_;
};

}  // namespace

int run_entries(const EntriesOptions& asked, std::ostream& out, std::ostream& err) {
  EntriesOptions options = asked;
  if (options.out == "-") options.out.clear();
  // The same outputs are refused as for the run that wrote the period.
  LiquidateOptions as_run;
  as_run.db = options.db;
  as_run.out = options.out;
  if (const auto refusal = refused_outputs(as_run); !refusal.empty()) {
    fmt::print(err, "tavek entries: {}\n", refusal);
    return exit_status::kInputRefused;
  }
  EntriesOutput output{options.out, out};
  try {
    const auto db = sqlhost::open_database(options.db);
    // Staged or spooled, as a run's: nothing goes out, and an --out file
    // stays as it was, unless the whole period was read.
    if (options.format.payslip) {
      PayslipWriter writer{output.open(), *options.format.payslip};
      sqlhost::for_each_payslip_line(*db, options.period,
                                     [&](const sqlhost::PayslipLine& line) { writer.write(line); });
      writer.finish();
    } else {
      EntryWriter writer{output.open(), options.format.entries};
      writer.begin();
      sqlhost::for_each_stored_entry(
          *db, options.period, [&](const sqlhost::StoredEntry& e) { write_stored(writer, e); });
      writer.finish();
    }
  } catch (const sqlhost::UnknownPeriod& e) {
    fmt::print(err, "tavek entries: {}\n", e.what());
    return exit_status::kInputRefused;
  } catch (const OutputError& e) {
    fmt::print(err, "tavek entries: {}\n", e.what());
    return exit_status::kInputRefused;
  } catch (const std::exception& e) {
    fmt::print(err, "tavek entries: {}\n", e.what());
    return exit_status::kNothingWritten;
  }
  if (const auto failure = output.deliver(); !failure.empty()) {
    fmt::print(err, "tavek entries: {}\n", failure);
    return exit_status::kOutputFailed;
  }
  return exit_status::kOk;
}

}  // namespace cli
