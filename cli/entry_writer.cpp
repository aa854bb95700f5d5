#include "entry_writer.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "host/text.h"
#include "quoting.h"

namespace cli {

void EntryWriter::begin() {
  switch (format_) {
    case EntryFormat::kTable:
      fmt::print(out_, "{:<20} {:<20} {:<4} {:>18}\n", "EMPLEADO", "N_PRESTAMO", "CPTO", "VALOR");
      break;
    case EntryFormat::kCsv:
      out_ << "empleado,n_prestamo,concepto,valor\n";
      break;
    case EntryFormat::kJson:
      out_ << "[";
      break;
    case EntryFormat::kJsonLines:
      break;
  }
}

void EntryWriter::write(const host::MspRecord& loan, const host::TabNEntry& entry) {
  const std::string empleado{host::trim_right(loan.Empleado)};
  const std::string n_prestamo{host::trim_right(loan.N_Prestamo)};
  const auto concept_code = std::string{entry.concept_code()};
  const double valor = entry.value();
  switch (format_) {
    case EntryFormat::kTable:
      // Amounts to the cent, for reading; csv and json carry them exactly.
      fmt::print(out_, "{:<20} {:<20} {:<4} {:>18.2f}\n", empleado, n_prestamo, concept_code,
                 valor);
      break;
    case EntryFormat::kCsv:
      fmt::print(out_, "{},{},{},{}\n", csv_field(empleado), csv_field(n_prestamo),
                 csv_field(concept_code), valor);
      break;
    case EntryFormat::kJson:
    case EntryFormat::kJsonLines: {
      const nlohmann::ordered_json item{{"empleado", empleado},
                                        {"n_prestamo", n_prestamo},
                                        {"concepto", concept_code},
                                        {"valor", valor}};
      if (format_ == EntryFormat::kJsonLines)
        out_ << item.dump() << '\n';
      else
        out_ << (first_ ? "\n  " : ",\n  ") << item.dump();
      break;
    }
  }
  first_ = false;
}

void EntryWriter::finish() {
  if (format_ == EntryFormat::kJson) out_ << (first_ ? "]\n" : "\n]\n");
  out_.flush();
}

}  // namespace cli
