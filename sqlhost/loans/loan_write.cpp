// SPDX-License-Identifier: Apache-2.0
#include "sqlhost/loan_write.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>

#include "engine/dialect.h"
#include "host/text.h"
#include "rows/record_io.h"
#include "sqlhost/schema.h"

namespace sqlhost {

// Gives the loan operations their common start and end. A loan is read once into a ServicedLoan,
// with its class, capital balance and state, and the operations decide from that copy. LoanWrite
// opens the transaction they write in, and its commit stores the audit record along with their
// changes, which changes_json can turn into text.
ServicedLoan read_serviced_loan(Connection& db, std::string_view number, RowLock lock) {
  // Gives an SQL suffix for the query, empty unless the caller means to write.
  const auto locked = [&](std::string_view table) {
    return lock == RowLock::kForWrite ? db.dialect().row_lock(table) : std::string{};
  };
  const std::array<Value, 1> params{std::string{number}};
  auto rows =
      db.query(fmt::format("SELECT msp.*, cmp.cpto_k, cmp.cpto_i, cmp.vlr_i_exc, cmp.cpto_adic, "
                           "cmp.vlr_min_adic FROM msp JOIN cmp ON cmp.clase = msp.clase WHERE "
                           "msp.n_prestamo = $1{}",
                           locked("msp")),
               params);
  if (!rows->next()) throw LoanRefused(fmt::format("there is no loan {:?} (table msp)", number));
  const ColumnIndex at{*rows};
  ServicedLoan loan{.record = read_msp(*rows, at),
                    .clase = rows->text(at["clase"]),
                    .payroll_type = rows->text(at["tipo_nomina"]),
                    .loan_class = read_cmp(*rows, at),
                    .capital_concept = {},
                    .balance = std::nullopt,
                    .state = {}};
  rows.reset();
  loan.capital_concept = std::string{host::trim_right(loan.loan_class.Cpto_K.view())};
  const std::array<Value, 2> balance_params{std::string{number}, loan.capital_concept};
  auto balance =
      db.query(fmt::format("SELECT saldo FROM saldo WHERE n_prestamo = $1 AND concepto = $2{}",
                           locked("saldo")),
               balance_params);
  // With no saldo row the balance stays unset, which is not the same as 0: payments and
  // settlements refuse the two with different messages.
  if (balance->next()) loan.balance = balance->real(0);
  balance.reset();
  loan.state = read_loan_state(db, number);
  return loan;
}

namespace {

nlohmann::json json_of(const Value& value) {
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        using T = std::decay_t<decltype(v)>;
        // The empty alternative becomes JSON null, which is how a newly added record shows that it
        // had no earlier value.
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else {
          return v;
        }
      },
      value);
}

}  // namespace

// Keys the object by field name, so if a field appears twice the later entry replaces the earlier
// one.
std::string changes_json(const std::vector<FieldChange>& changes) {
  auto all = nlohmann::json::object();
  for (const auto& change : changes)
    all[change.field] = {{"before", json_of(change.before)}, {"after", json_of(change.after)}};
  return all.dump();
}

// The schema is checked before the write begins, so a database that fails the check never has a
// transaction opened on it.
LoanWrite::LoanWrite(const std::string& db) : db_{open_database(db)} {
  require_schema(*db_);
  db_->begin_write();
  transaction_.emplace(*db_);
}

// The audit record is added before the commit, in the same transaction as the changes. The
// optional callback runs last before the commit, and if it throws, the commit is not reached.
void LoanWrite::commit(const AuditRecord& record, const std::function<void()>& committing) {
  append_audit(*db_, record);
  if (committing) committing();
  transaction_->commit();
}

}  // namespace sqlhost
