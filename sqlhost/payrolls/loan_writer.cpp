// SPDX-License-Identifier: Apache-2.0
#include "payrolls/loan_writer.h"

#include <string>
#include <vector>

#include "host/record_fields.h"
#include "schema/field_values.h"

namespace sqlhost {

void LoanWriter::loan(const host::MspRecord& loan, std::string_view clase,
                      std::string_view tipo_nomina) {
  std::vector<Value> values;
  host::visit_fields(loan, [&](std::string_view name, const auto& field) {
    values.push_back(to_value(field));
    // The loan table holds the host's own columns after the loan number.
    if (name == "N_Prestamo") {
      values.emplace_back(std::string{clase});
      values.emplace_back(std::string{tipo_nomina});
    }
  });
  msp_.append(values);
}

}  // namespace sqlhost
