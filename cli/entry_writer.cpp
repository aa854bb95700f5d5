// SPDX-License-Identifier: Apache-2.0
#include "entry_writer.h"

#include <fmt/format.h>

#include <iterator>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "host/text.h"
#include "quoting.h"

namespace cli {

namespace {

// What the writer keeps before it sends: a few pages, so that a line costs
// no call on the stream.
constexpr std::size_t kSendAt = 64 * 1024;

}  // namespace

// Only appends to lines_, so the header reaches the stream with the first send(). It must come
// before any write(), since JSON's opening bracket is made here.
void EntryWriter::begin() {
  switch (format_) {
    case EntryFormat::kTable:
      fmt::format_to(std::back_inserter(lines_), "{:<20} {:<20} {:<4} {:>18}\n", "EMPLEADO",
                     "N_PRESTAMO", "CPTO", "VALOR");
      break;
    case EntryFormat::kCsv:
      fmt::format_to(std::back_inserter(lines_), "empleado,n_prestamo,concepto,valor\n");
      break;
    case EntryFormat::kJson:
      fmt::format_to(std::back_inserter(lines_), "[");
      break;
    case EntryFormat::kJsonLines:
      break;
  }
}

void EntryWriter::write(const host::MspRecord& loan, const host::TabNEntry& entry) {
  const auto empleado = host::trim_right(loan.Empleado);
  const auto n_prestamo = host::trim_right(loan.N_Prestamo);
  const auto concept_code = entry.concept_code();
  const double valor = entry.value();
  const auto line = std::back_inserter(lines_);
  switch (format_) {
    case EntryFormat::kTable:
      // Amounts to the cent, for reading; csv and json carry them exactly.
      fmt::format_to(line, "{:<20} {:<20} {:<4} {:>18.2f}\n", empleado, n_prestamo, concept_code,
                     valor);
      break;
    case EntryFormat::kCsv:
      // The plain {} gives the shortest digits that read back as the same double: 1234.567 stays
      // 1234.567 here, where the table shows 1234.57.
      fmt::format_to(line, "{},{},{},{}\n", csv_field(empleado), csv_field(n_prestamo),
                     csv_field(concept_code), valor);
      break;
    case EntryFormat::kJson:
    case EntryFormat::kJsonLines: {
      // ordered_json keeps the keys in the order given; the plain json type would sort them by
      // name.
      const nlohmann::ordered_json item{{"empleado", empleado},
                                        {"n_prestamo", n_prestamo},
                                        {"concepto", concept_code},
                                        {"valor", valor}};
      // In a JSON array the separator goes before an entry, because the writer cannot know which
      // entry is the last.
      if (format_ == EntryFormat::kJsonLines)
        fmt::format_to(line, "{}\n", item.dump());
      else
        fmt::format_to(line, "{}{}", first_ ? "\n  " : ",\n  ", item.dump());
      break;
    }
  }
  first_ = false;
  // Tested after a whole entry is appended, so the buffer can pass kSendAt by part of one and no
  // send() splits an entry.
  if (lines_.size() >= kSendAt) send();
}

void EntryWriter::finish() {
  // With no entries the bracket closes on the same line, giving "[]"; otherwise it stands on its
  // own line.
  if (format_ == EntryFormat::kJson)
    fmt::format_to(std::back_inserter(lines_), "{}", first_ ? "]\n" : "\n]\n");
  send();
  out_.flush();
}

void EntryWriter::send() {
  out_.write(lines_.data(), static_cast<std::streamsize>(lines_.size()));
  // Without this the next send() would write the same lines again.
  lines_.clear();
}

}  // namespace cli
