// SPDX-License-Identifier: Apache-2.0
// The tables' descriptions, and their DDL made from them.
#include <fmt/format.h>

#include <algorithm>

#include "engine/dialect.h"
#include "host/record_fields.h"
#include "host/records.h"
#include "host/text.h"
#include "schema/ddl.h"
#include "schema/field_values.h"
#include "sqlhost/schema.h"

namespace sqlhost {

namespace {

// Capacities of the codes of the host's own tables.
constexpr std::size_t kTipoNominaChars = 4;
constexpr std::size_t kClaseChars = 6;
constexpr std::size_t kPeriodoChars = 12;
constexpr std::size_t kNombreChars = 40;
constexpr std::size_t kVariableChars = 40;
constexpr std::size_t kValorChars = 255;
constexpr std::size_t kDigestChars = 16;   // 64 bits in hexadecimal
constexpr std::size_t kTimeChars = 20;     // "2024-03-01T08:15:00Z", UTC
constexpr std::size_t kVersionChars = 40;  // the program's version
constexpr std::size_t kStateChars = 20;    // a loan's state, a payment's choice
constexpr std::size_t kUserChars = 64;     // a user or role name
constexpr std::size_t kCommandChars = 40;  // "loan pay"
// The options and changes of a command, as JSON: PostgreSQL's largest
// VARCHAR, room for the loans of a CSV file.
constexpr std::size_t kJsonChars = 10485760;

using host::kCalendarChars;
using host::kCodigoChars;
using host::kCptoAdicChars;
using host::kCptoIChars;
using host::kCptoKChars;
using host::kEmpleadoChars;
using host::kNPrestamoChars;
using host::kReferenciaChars;

constexpr auto kRequired = Presence::kRequired;
constexpr auto kOptional = Presence::kOptional;

Column text(std::string_view name, std::size_t chars, Presence presence = Presence::kDefault) {
  return {name, Kind::kText, chars, presence};
}
Column real(std::string_view name) { return {name, Kind::kReal}; }
Column integer(std::string_view name) { return {name, Kind::kInteger}; }
Column date(std::string_view name, Presence presence) { return {name, Kind::kDate, 0, presence}; }

// The loan table's columns: the loan record's fields in record order, each
// named as its field in small letters, with the host's own columns (the
// loan's class and payroll type) after the loan number.
std::vector<Column> loan_columns() {
  struct Rule {
    std::string_view field;
    Presence presence;
    bool positive = false;
  };
  // The fields a loan cannot do without, and the dates it may hold none of;
  // any other field may be left out (a blank text or 0).
  constexpr Rule kRules[] = {
      {"Empleado", kRequired},
      {"N_Prestamo", kRequired},
      {"F_Prestamo", kRequired},
      // An installment interval of no days has no installments.
      {"Amortizacion", kRequired, true},
      {"F_Ult_Dscto", kOptional},
      {"F_Ult_Int", kOptional},
  };
  const host::MspRecord loan{};
  // The names live as long as the tables do.
  static const std::vector<std::string> names = [&] {
    std::vector<std::string> all;
    host::visit_fields(loan, [&](std::string_view field, const auto&) {
      all.push_back(host::ascii_lower(field));
    });
    return all;
  }();
  std::vector<Column> columns;
  std::size_t at = 0;
  host::visit_fields(loan, [&](std::string_view field, const auto& value) {
    using Traits = fields::TraitsOf<decltype(value)>;
    Column column{names[at++], Traits::kind, Traits::chars};
    for (const auto& rule : kRules) {
      if (rule.field != field) continue;
      column.presence = rule.presence;
      column.positive = rule.positive;
    }
    columns.push_back(column);
    if (field == "N_Prestamo") {
      columns.push_back(text("clase", kClaseChars, kRequired));
      columns.push_back(text("tipo_nomina", kTipoNominaChars, kRequired));
    }
  });
  return columns;
}

std::vector<Table> build_tables() {
  std::vector<Table> all;
  all.push_back(
      {.name = "tnm",
       .what = "payroll type",
       .columns = {text("tipo_nomina", kTipoNominaChars, kRequired), text("nombre", kNombreChars),
                   real("div_adic"), real("mult_adic"), real("dias_p")},
       .key = {"tipo_nomina"}});
  all.push_back(
      {.name = "cmp",
       .what = "loan class",
       .columns = {text("clase", kClaseChars, kRequired), text("nombre", kNombreChars),
                   text("cpto_k", kCptoKChars), text("cpto_i", kCptoIChars), real("vlr_i_exc"),
                   text("cpto_adic", kCptoAdicChars), real("vlr_min_adic")},
       .key = {"clase"},
       .concept_codes = {"cpto_k", "cpto_i", "cpto_adic"}});
  all.push_back({.name = "cpr",
                 .what = "payroll period",
                 .columns = {text("periodo", kPeriodoChars, kRequired),
                             text("tipo_nomina", kTipoNominaChars, kRequired),
                             date("f_ini", kRequired), date("f_fin", kRequired)},
                 .key = {"periodo"},
                 .foreign_keys = {{{"tipo_nomina"}, "tnm", {"tipo_nomina"}}},
                 .date_order = std::pair{"f_ini", "f_fin"}});
  // A loan belongs to the payroll of its employee (tipo_nomina); a period
  // liquidates the loans of its payroll type. Loan numbers are unique over
  // all employees: the balance is looked up by loan number alone.
  all.push_back(
      {.name = "msp",
       .what = "loan",
       .columns = loan_columns(),
       .key = {"n_prestamo"},
       .unique = {{"empleado", "n_prestamo"}},
       .foreign_keys = {{{"clase"}, "cmp", {"clase"}}, {{"tipo_nomina"}, "tnm", {"tipo_nomina"}}},
       .rewritten_each_period = true});
  // The ledger has exactly the columns its statement names. A movement has no
  // key of its own: two equal movements on one day are two movements.
  all.push_back(
      {.name = "lib",
       .what = "ledger movement",
       .columns = {text("empleado", kEmpleadoChars, kRequired),
                   text("n_prestamo", kNPrestamoChars, kRequired), date("fecha", kRequired),
                   text("codigo", kCodigoChars), real("valor"), real("valor_menos"),
                   text("referencia", kReferenciaChars)},
       .foreign_keys = {{{"empleado", "n_prestamo"}, "msp", {"empleado", "n_prestamo"}}}});
  // Run parameters (LEERVSV), set per payroll type.
  all.push_back({.name = "parametro",
                 .what = "run parameter",
                 .columns = {text("tipo_nomina", kTipoNominaChars, kRequired),
                             text("nombre", kNombreChars, kRequired), text("valor", kValorChars)},
                 .key = {"tipo_nomina", "nombre"},
                 .foreign_keys = {{{"tipo_nomina"}, "tnm", {"tipo_nomina"}}}});
  // Variables of a payroll concept (VARCPTGEN).
  all.push_back(
      {.name = "variable_concepto",
       .what = "concept variable",
       .columns = {text("concepto", kCptoAdicChars, kRequired),
                   text("variable", kVariableChars, kRequired), text("valor", kValorChars)},
       .key = {"concepto", "variable"}});
  // Outstanding balance of a loan on a concept (O_SLDMSP).
  all.push_back({.name = "saldo",
                 .what = "loan balance",
                 .columns = {text("n_prestamo", kNPrestamoChars, kRequired),
                             text("concepto", kCptoKChars, kRequired), real("saldo")},
                 .key = {"n_prestamo", "concepto"},
                 .foreign_keys = {{{"n_prestamo"}, "msp", {"n_prestamo"}}},
                 .rewritten_each_period = true});
  // The entries a liquidation of a period gave, in the order of the queue.
  Column orden = integer("orden");
  orden.presence = kRequired;
  orden.positive = true;
  all.push_back({.name = "liquidacion",
                 .what = "liquidation entry",
                 .columns = {text("periodo", kPeriodoChars, kRequired),
                             text("n_prestamo", kNPrestamoChars, kRequired), orden,
                             text("empleado", kEmpleadoChars, kRequired),
                             text("concepto", 4, kRequired), real("valor")},
                 .key = {"periodo", "n_prestamo", "orden"},
                 .foreign_keys = {{{"periodo"}, "cpr", {"periodo"}},
                                  {{"empleado", "n_prestamo"}, "msp", {"empleado", "n_prestamo"}}},
                 .vouched_references = true,
                 .stored_by_key = true,
                 .by_period = true});
  return all;
}

// The host's own record of its runs and closes. They are not data to import:
// a liquidation writes the first two in its transaction, a close the third.
std::vector<Table> build_run_tables() {
  std::vector<Table> all;
  // One row per liquidated period, replaced by each run of it: when it ran,
  // what it wrote, and a digest of each group of rows it read besides the
  // loans, so that a close can tell what changed since.
  const auto digest = [](std::string_view name) { return text(name, kDigestChars, kRequired); };
  all.push_back({.name = "liquidacion_corrida",
                 .what = "liquidation run",
                 .columns = {text("periodo", kPeriodoChars, kRequired),
                             text("liquidada", kTimeChars, kRequired), integer("prestamos"),
                             integer("asientos"), digest("huella_lib"), digest("huella_parametro"),
                             digest("huella_variable"), digest("huella_cmp"), digest("huella_tnm"),
                             digest("huella_cpr")},
                 .key = {"periodo"},
                 .foreign_keys = {{{"periodo"}, "cpr", {"periodo"}}}});
  // What closing the period does to each loan, worked out at liquidation:
  // a digest of the loan's row as the run left it (huella: every column of
  // msp), its capital concept and the balance on it (con_saldo 0: no
  // balance row), the capital the run booked, the fields a close writes,
  // as the run left them and once the period is posted (*_despues), and a
  // digest of the entries the run wrote for the loan (huella_asientos;
  // blank for a period liquidated before version 10). Closing writes the
  // *_despues values, reopening the others back. No reference to
  // msp: a row must outlive a loan's move to another payroll. Kept narrow,
  // and with no checks on its columns: a run writes one for each loan.
  all.push_back(
      {.name = "contabilizacion",
       .what = "loan posting",
       .columns = {text("periodo", kPeriodoChars, kRequired),
                   text("n_prestamo", kNPrestamoChars, kRequired), digest("huella"),
                   text("concepto", kCptoKChars), integer("con_saldo"), real("saldo_antes"),
                   real("capital"), real("saldo_despues"), date("f_ult_dscto", kOptional),
                   date("f_ult_int", kOptional), integer("per_i"), real("cuota"),
                   date("f_ult_dscto_despues", kOptional), date("f_ult_int_despues", kOptional),
                   integer("per_i_despues"), real("cuota_despues"),
                   text(kEntryDigestColumn, kDigestChars)},
       .key = {"periodo", "n_prestamo"},
       .foreign_keys = {{{"periodo"}, "cpr", {"periodo"}}},
       .vouched_references = true,
       .program_only = true,
       .stored_by_key = true,
       .by_period = true});
  // A closed period: when, and by which version of the program.
  all.push_back({.name = "cierre",
                 .what = "period close",
                 .columns = {text("periodo", kPeriodoChars, kRequired),
                             text("cerrado", kTimeChars, kRequired),
                             text("version", kVersionChars, kRequired)},
                 .key = {"periodo"},
                 .foreign_keys = {{{"periodo"}, "cpr", {"periodo"}}}});
  return all;
}

// What a clerk does to a loan outside a run, each operation a row of its
// own, and the record of who ran what. Every row names its loan by number,
// as the balances do; `registrado` is when it was recorded (UTC).
std::vector<Table> build_servicing_tables() {
  const auto loan = [] { return text("n_prestamo", kNPrestamoChars, kRequired); };
  const auto recorded = [] { return text("registrado", kTimeChars, kRequired); };
  const auto order = [] {
    Column orden = integer("orden");
    orden.presence = kRequired;
    orden.positive = true;
    return orden;
  };
  const ForeignKey to_loan{{"n_prestamo"}, "msp", {"n_prestamo"}};
  std::vector<Table> all;
  // A loan that no longer takes part in the runs, and why; a loan without a
  // row is active.
  all.push_back({.name = "prestamo_estado",
                 .what = "loan state",
                 .columns = {loan(), text("estado", kStateChars, kRequired),
                             date("fecha", kOptional), recorded()},
                 .key = {"n_prestamo"},
                 .foreign_keys = {to_loan}});
  // A payment received outside payroll: the balance on the capital concept
  // and the installment before and after it.
  all.push_back(
      {.name = "prestamo_pago",
       .what = "loan payment",
       .columns = {loan(), order(), date("fecha", kRequired), real("valor"),
                   text("referencia", kReferenciaChars), text("despues", kStateChars),
                   text("concepto", kCptoKChars), real("saldo_antes"), real("saldo_despues"),
                   real("cuota_antes"), real("cuota_despues"), recorded()},
       .key = {"n_prestamo", "orden"},
       .foreign_keys = {to_loan}});
  // A period in which nothing is deducted from the loan.
  all.push_back({.name = "prestamo_salto",
                 .what = "skipped period",
                 .columns = {loan(), text("periodo", kPeriodoChars, kRequired),
                             text("motivo", kValorChars), recorded()},
                 .key = {"n_prestamo", "periodo"},
                 .foreign_keys = {to_loan, {{"periodo"}, "cpr", {"periodo"}}}});
  // New terms from a period on, with the terms they replaced.
  all.push_back({.name = "prestamo_cambio",
                 .what = "change of terms",
                 .columns = {loan(), order(), text("desde", kPeriodoChars, kRequired),
                             real("i_antes"), real("i_despues"), real("cuota_antes"),
                             real("cuota_despues"), integer("plazo_antes"),
                             integer("plazo_despues"), text("clase_antes", kClaseChars),
                             text("clase_despues", kClaseChars), recorded()},
                 .key = {"n_prestamo", "orden"},
                 .foreign_keys = {to_loan, {{"desde"}, "cpr", {"periodo"}}}});
  // A settlement in a period's run, or a write-off of the balance (valor:
  // the amount written off); anulada 1 once undone.
  all.push_back(
      {.name = "prestamo_cancelacion",
       .what = "loan settlement",
       .columns = {loan(), order(), text("modo", kStateChars, kRequired),
                   text("periodo", kPeriodoChars), date("fecha", kOptional),
                   text("motivo", kValorChars), real("valor"), integer("anulada"), recorded()},
       .key = {"n_prestamo", "orden"},
       .foreign_keys = {to_loan}});
  // One row per command that wrote: when, who (the operating-system user;
  // the database role where the engine has roles), the command and its
  // options, and what it changed, as JSON. Rows are only ever added.
  Column id = integer("id");
  id.presence = kRequired;
  id.positive = true;
  all.push_back(
      {.name = "auditoria",
       .what = "audit record",
       .columns = {id, text("cuando", kTimeChars, kRequired), text("usuario", kUserChars),
                   text("usuario_bd", kUserChars), text("orden", kCommandChars, kRequired),
                   text("opciones", kJsonChars), text("n_prestamo", kNPrestamoChars),
                   text("periodo", kPeriodoChars), text("cambios", kJsonChars)},
       .key = {"id"},
       .program_only = true});
  return all;
}

bool partitioned(const Table& t, const Dialect& dialect) {
  return t.by_period && dialect.partitions_by_period();
}

}  // namespace

std::string joined(const std::vector<std::string_view>& names) {
  return fmt::format("{}", fmt::join(names, ", "));
}

std::string table_sql(const Table& t, const Dialect& dialect) {
  std::vector<std::string> parts;
  for (const auto& c : t.columns) parts.push_back(dialect.column_sql(c, !t.program_only));
  if (!t.key.empty()) parts.push_back(fmt::format("PRIMARY KEY ({})", joined(t.key)));
  for (const auto& u : t.unique) parts.push_back(fmt::format("UNIQUE ({})", joined(u)));
  for (const auto& r : t.foreign_keys) {
    if (t.vouched_references && !dialect.keeps_vouched_references()) continue;
    parts.push_back(fmt::format("FOREIGN KEY ({}) REFERENCES {} ({})", joined(r.columns), r.table,
                                joined(r.target)));
  }
  if (t.date_order)
    parts.push_back(fmt::format("CHECK ({} <= {})", t.date_order->first, t.date_order->second));
  return fmt::format("CREATE TABLE {} (\n  {}\n){}{}{}", t.name, fmt::join(parts, ",\n  "),
                     t.stored_by_key ? dialect.keyed_table_suffix() : "",
                     partitioned(t, dialect) ? " PARTITION BY LIST (periodo)" : "",
                     t.rewritten_each_period ? dialect.rewritten_table_options() : "");
}

// A table and, where it is partitioned, its default partition.
std::vector<std::string> table_statements(const Table& t, const Dialect& dialect) {
  std::vector<std::string> statements{table_sql(t, dialect)};
  if (partitioned(t, dialect))
    statements.push_back(
        fmt::format("CREATE TABLE {} PARTITION OF {} DEFAULT", default_partition(t.name), t.name));
  return statements;
}

std::vector<std::string> run_table_statements(const Dialect& dialect) {
  std::vector<std::string> statements;
  for (const auto& t : run_tables()) {
    for (auto& statement : table_statements(t, dialect)) statements.push_back(std::move(statement));
  }
  return statements;
}

std::vector<std::string> servicing_table_statements(const Dialect& dialect) {
  // A schema of version 10 has none of them; one made anew gets them with
  // the rest, and an upgrade leaves any that is there already as it is.
  std::vector<std::string> statements;
  constexpr std::string_view kCreate = "CREATE TABLE ";
  for (const auto& t : servicing_tables()) {
    for (auto statement : table_statements(t, dialect)) {
      if (statement.starts_with(kCreate)) statement.insert(kCreate.size(), "IF NOT EXISTS ");
      statements.push_back(std::move(statement));
    }
  }
  if (!dialect.keeps_vouched_references()) {
    // The audit rows' numbers (sqlhost/audit.h).
    statements.emplace_back("CREATE SEQUENCE IF NOT EXISTS auditoria_id");
    for (auto& statement : audit_guards()) statements.push_back(std::move(statement));
  }
  return statements;
}

std::string_view entry_code(std::string_view concept_code) {
  const auto code = host::trim_right(concept_code);
  return host::trim_right(code.substr(0, std::min(code.size(), kEntryCodeChars)));
}

const Column* Table::find(std::string_view column) const {
  const auto found = std::ranges::find(columns, column, &Column::name);
  return found == columns.end() ? nullptr : &*found;
}

bool Table::is_code(std::string_view column) const {
  const auto holds = [column](const std::vector<std::string_view>& names) {
    return std::ranges::find(names, column) != names.end();
  };
  if (holds(key) || holds(concept_codes) || std::ranges::any_of(unique, holds)) return true;
  if (std::ranges::any_of(foreign_keys, [&](const ForeignKey& r) { return holds(r.columns); }))
    return true;
  // A column that another table's rows name, as the ledger names a loan's
  // employee code.
  return std::ranges::any_of(tables(), [&](const Table& other) {
    return std::ranges::any_of(other.foreign_keys, [&](const ForeignKey& r) {
      return r.table == name && holds(r.target);
    });
  });
}

std::span<const Table> tables() {
  static const std::vector<Table> all = build_tables();
  return all;
}

std::span<const Table> run_tables() {
  static const std::vector<Table> all = build_run_tables();
  return all;
}

std::span<const Table> servicing_tables() {
  static const std::vector<Table> all = build_servicing_tables();
  return all;
}

const Table& servicing_table(std::string_view name) {
  const auto all = servicing_tables();
  const auto found = std::ranges::find(all, name, &Table::name);
  if (found == all.end()) throw DbError(fmt::format("there is no servicing table {}", name));
  return *found;
}

const Table& run_table(std::string_view name) {
  const auto all = run_tables();
  const auto found = std::ranges::find(all, name, &Table::name);
  if (found == all.end()) throw DbError(fmt::format("there is no run table {}", name));
  return *found;
}

const Table* find_table(std::string_view name) {
  const auto all = tables();
  const auto found = std::ranges::find(all, name, &Table::name);
  return found == all.end() ? nullptr : &*found;
}

std::string insert_sql(const Table& table, std::span<const std::string_view> columns) {
  std::vector<std::string> numbers;
  for (std::size_t i = 1; i <= columns.size(); ++i) numbers.push_back(fmt::format("${}", i));
  return fmt::format("INSERT INTO {} ({}) VALUES ({})", table.name, fmt::join(columns, ", "),
                     fmt::join(numbers, ", "));
}

std::string default_partition(std::string_view table) { return fmt::format("{}_default", table); }

}  // namespace sqlhost
