#include "sqlhost/schema.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "engine/dialect.h"
#include "host/record_fields.h"
#include "host/records.h"
#include "host/text.h"
#include "rows/field_values.h"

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

// The postings' column of the digest of a loan's entries, from version 10.
constexpr std::string_view kEntryDigestColumn = "huella_asientos";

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

std::string joined(const std::vector<std::string_view>& names) {
  return fmt::format("{}", fmt::join(names, ", "));
}

bool partitioned(const Table& t, const Dialect& dialect) {
  return t.by_period && dialect.partitions_by_period();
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

bool has_table(Connection& connection, std::string_view name) {
  const Value params[] = {std::string{name}};
  auto rows = connection.query(connection.dialect().table_count_sql(), params);
  return rows->next() && rows->integer(0) > 0;
}

// Versions 2 and 3 indexed the entries by their loan, for the references'
// checks when a loan is taken away. Version 4 has no such index: every entry
// paid for it as it was written, and nothing else reads it. Taking a loan
// away (which the program never does) then reads the period's entries
// along their key on PostgreSQL, and every entry on SQLite.
constexpr std::string_view kEntryLoanIndex =
    "CREATE INDEX liquidacion_prestamo ON liquidacion (n_prestamo, empleado)";

// The ledger in loan order, holding every column of a movement: a run reads
// the movements of a block of loans as one range of it, in the order the
// procedure's statement wants them, and that statement selects one loan's
// movements by date from it without touching the table.
constexpr std::string_view kLedgerIndex =
    "CREATE INDEX lib_prestamo ON lib "
    "(n_prestamo, empleado, fecha, codigo, referencia, valor, valor_menos)";

// Where the entries' references are no constraints (PostgreSQL), triggers
// keep what they kept. A row written into liquidacion, by any role and any
// way (INSERT, UPDATE, COPY, into the table or straight into a partition),
// is checked, and the loan and the period it names are locked until the
// transaction ends, as a reference checks and locks them; nothing a session
// can set turns the check off. A run writes its rows into tables of its own
// that are no partition yet, which no trigger watches, checks them all at
// once where its stores may have rekeyed a loan (check_entry_references),
// and attaches them, which only the owner of the tables may do. A loan or a
// period that entries name can be neither deleted nor rekeyed; those checks
// run once their statement is done, as a reference's would, and find a
// loan's entries period by period along the entries' key, which needs no
// index of its own.
const std::vector<std::string_view> kEntryGuards = {
    R"(CREATE OR REPLACE FUNCTION liquidacion_check_names() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  PERFORM 1 FROM msp WHERE n_prestamo = NEW.n_prestamo AND empleado = NEW.empleado
    FOR KEY SHARE;
  IF NOT FOUND THEN
    RAISE foreign_key_violation USING MESSAGE = format(
      'an entry names loan %s of employee %s, which does not exist', NEW.n_prestamo, NEW.empleado);
  END IF;
  PERFORM 1 FROM cpr WHERE periodo = NEW.periodo FOR KEY SHARE;
  IF NOT FOUND THEN
    RAISE foreign_key_violation USING MESSAGE = format(
      'an entry names the period %s, which does not exist', NEW.periodo);
  END IF;
  RETURN NULL;
END $$)",
    "DROP TRIGGER IF EXISTS liquidacion_names ON liquidacion",
    "CREATE TRIGGER liquidacion_names AFTER INSERT OR UPDATE ON liquidacion FOR EACH ROW "
    "EXECUTE FUNCTION liquidacion_check_names()",
    R"(CREATE OR REPLACE FUNCTION liquidacion_names_loan() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM msp WHERE n_prestamo = OLD.n_prestamo AND empleado = OLD.empleado)
     AND EXISTS (SELECT 1 FROM cpr WHERE EXISTS (SELECT 1 FROM liquidacion
                 WHERE periodo = cpr.periodo AND n_prestamo = OLD.n_prestamo
                 AND empleado = OLD.empleado)) THEN
    RAISE foreign_key_violation USING MESSAGE = format(
      'loan %s of employee %s is named by liquidation entries', OLD.n_prestamo, OLD.empleado);
  END IF;
  RETURN NULL;
END $$)",
    "DROP TRIGGER IF EXISTS msp_named_by_entries ON msp",
    "CREATE TRIGGER msp_named_by_entries AFTER DELETE OR UPDATE OF empleado, n_prestamo ON msp "
    "FOR EACH ROW EXECUTE FUNCTION liquidacion_names_loan()",
    R"(CREATE OR REPLACE FUNCTION liquidacion_names_period() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM cpr WHERE periodo = OLD.periodo)
     AND EXISTS (SELECT 1 FROM liquidacion WHERE periodo = OLD.periodo) THEN
    RAISE foreign_key_violation USING MESSAGE = format(
      'period %s is named by liquidation entries', OLD.periodo);
  END IF;
  RETURN NULL;
END $$)",
    "DROP TRIGGER IF EXISTS cpr_named_by_entries ON cpr",
    "CREATE TRIGGER cpr_named_by_entries AFTER DELETE OR UPDATE OF periodo ON cpr "
    "FOR EACH ROW EXECUTE FUNCTION liquidacion_names_period()",
};

// The same for the postings, which name their period: a run checks them
// with its entries (check_entry_references).
const std::vector<std::string_view> kPostingGuards = {
    R"(CREATE OR REPLACE FUNCTION contabilizacion_check_period() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  PERFORM 1 FROM cpr WHERE periodo = NEW.periodo FOR KEY SHARE;
  IF NOT FOUND THEN
    RAISE foreign_key_violation USING MESSAGE = format(
      'a loan posting names the period %s, which does not exist', NEW.periodo);
  END IF;
  RETURN NULL;
END $$)",
    "DROP TRIGGER IF EXISTS contabilizacion_period ON contabilizacion",
    "CREATE TRIGGER contabilizacion_period AFTER INSERT OR UPDATE ON contabilizacion FOR EACH ROW "
    "EXECUTE FUNCTION contabilizacion_check_period()",
    R"(CREATE OR REPLACE FUNCTION contabilizacion_names_period() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM cpr WHERE periodo = OLD.periodo)
     AND EXISTS (SELECT 1 FROM contabilizacion WHERE periodo = OLD.periodo) THEN
    RAISE foreign_key_violation USING MESSAGE = format(
      'period %s is named by loan postings', OLD.periodo);
  END IF;
  RETURN NULL;
END $$)",
    "DROP TRIGGER IF EXISTS cpr_named_by_postings ON cpr",
    "CREATE TRIGGER cpr_named_by_postings AFTER DELETE OR UPDATE OF periodo ON cpr "
    "FOR EACH ROW EXECUTE FUNCTION contabilizacion_names_period()",
};

// The guards read the tables of the schema they were made in, whatever the
// session's search path: a temporary table, which any role may make and
// which a search path finds first, must not stand in for the loans or the
// periods they check.
constexpr std::string_view kGuardsSchemaPinned = R"(DO $$
DECLARE
  guard text;
BEGIN
  FOREACH guard IN ARRAY ARRAY['liquidacion_check_names', 'liquidacion_names_loan',
      'liquidacion_names_period', 'contabilizacion_check_period',
      'contabilizacion_names_period'] LOOP
    EXECUTE format('ALTER FUNCTION %I() SET search_path = %I, pg_temp', guard, current_schema());
  END LOOP;
END $$)";

// Every guard as it is now, on both tables, pinned to its schema
// (PostgreSQL).
std::vector<std::string> all_guards() {
  std::vector<std::string> statements{kEntryGuards.begin(), kEntryGuards.end()};
  statements.insert(statements.end(), kPostingGuards.begin(), kPostingGuards.end());
  statements.emplace_back(kGuardsSchemaPinned);
  return statements;
}

// The postings as versions 4 to 9 keep them, without the digest of each
// loan's entries: what the upgrades to those versions build or rebuild, so
// that the upgrade to version 10 finds them as they were.
Table postings_before_entry_digests() {
  Table postings = run_table("contabilizacion");
  std::erase_if(postings.columns, [](const Column& c) { return c.name == kEntryDigestColumn; });
  return postings;
}

// The run tables as they are now, or (`before_entry_digests`) as version 9
// keeps them.
std::vector<std::string> run_table_statements(const Dialect& dialect,
                                              bool before_entry_digests = false) {
  std::vector<std::string> statements;
  const auto old_postings = postings_before_entry_digests();
  for (const auto& t : run_tables()) {
    const auto& made = before_entry_digests && t.name == old_postings.name ? old_postings : t;
    for (auto& statement : table_statements(made, dialect))
      statements.push_back(std::move(statement));
  }
  return statements;
}

// Builds `table` anew as it is defined now, keeping its rows: how SQLite,
// which alters little of a table, changes one.
std::vector<std::string> rebuilt(const Table& table, const Dialect& dialect) {
  std::vector<std::string_view> names;
  for (const auto& c : table.columns) names.push_back(c.name);
  Table anew = table;
  const auto name = fmt::format("{}_nueva", table.name);
  anew.name = name;
  return {table_sql(anew, dialect),
          fmt::format("INSERT INTO {0} ({1}) SELECT {1} FROM {2}", name, joined(names), table.name),
          fmt::format("DROP TABLE {}", table.name),
          fmt::format("ALTER TABLE {} RENAME TO {}", name, table.name)};
}

// Takes the checks off the columns of the postings, keeping their rows: on
// PostgreSQL by the names the server gave them, on SQLite, which cannot
// drop a check, by building the table anew.
std::vector<std::string> postings_unchecked(const Dialect& dialect) {
  const auto postings = postings_before_entry_digests();
  std::vector<std::string_view> names;
  for (const auto& c : postings.columns) names.push_back(c.name);
  if (dialect.drops_checks()) {
    std::vector<std::string> drops;
    for (const auto name : names)
      drops.push_back(fmt::format("DROP CONSTRAINT IF EXISTS {}_{}_check", postings.name, name));
    // Where vouched references are no constraints, the period's goes too,
    // and its guards come.
    if (!dialect.keeps_vouched_references())
      drops.push_back(fmt::format("DROP CONSTRAINT IF EXISTS {}_periodo_fkey", postings.name));
    std::vector<std::string> statements{
        fmt::format("ALTER TABLE {} {}", postings.name, fmt::join(drops, ", "))};
    if (!dialect.keeps_vouched_references())
      statements.insert(statements.end(), kPostingGuards.begin(), kPostingGuards.end());
    return statements;
  }
  return rebuilt(postings, dialect);
}

// Turns a table kept by period that is not partitioned yet into one that
// is, keeping every row: each period that has rows gets its partition,
// named as a run names it (period_partition: the table, "_p" and the
// code's bytes in hexadecimal), and the rows go over in one statement, the
// guards not yet in place (they were checked as they were first written).
// A table partitioned already stays as it is: upgrades from before version
// 4 make the run tables as they are now.
std::string partitioned_in_place(const Table& t, const Dialect& dialect) {
  std::vector<std::string_view> names;
  for (const auto& c : t.columns) names.push_back(c.name);
  return fmt::format(R"(DO $$
DECLARE
  code text;
BEGIN
  IF (SELECT relkind FROM pg_class WHERE oid = '{0}'::regclass) <> 'r' THEN
    RETURN;
  END IF;
  ALTER TABLE {0} RENAME TO {0}_anterior;
  ALTER INDEX IF EXISTS {0}_pkey RENAME TO {0}_anterior_pkey;
  {1};
  {2};
  FOR code IN SELECT DISTINCT periodo FROM {0}_anterior LOOP
    EXECUTE format('CREATE TABLE %I PARTITION OF {0} FOR VALUES IN (%L)',
                   '{0}_p' || encode(convert_to(code, 'UTF8'), 'hex'), code);
  END LOOP;
  INSERT INTO {0} ({3}) SELECT {3} FROM {0}_anterior;
  DROP TABLE {0}_anterior;
END $$)",
                     t.name, table_sql(t, dialect), table_statements(t, dialect).back(),
                     joined(names));
}

// Version 10: each loan's posting keeps a digest of the entries the run
// wrote for it, which a close checks the period's entries against. The
// postings of a period liquidated before have it blank: closing such a
// period is refused until it is liquidated again.
std::vector<std::string> postings_with_entry_digests(const Dialect& dialect) {
  const auto& postings = run_table("contabilizacion");
  return {fmt::format("ALTER TABLE {} ADD COLUMN {}", postings.name,
                      dialect.column_sql(*postings.find(kEntryDigestColumn), false))};
}

// The guards made anew, with no way for a session to switch them off, and
// pinned to their schema.
std::vector<std::string> guards_for_every_writer(const Dialect& dialect) {
  if (dialect.keeps_vouched_references()) return {};
  return all_guards();
}

// Upgrades, in order: the one at index i takes version i + 1 to i + 2.
using Upgrade = std::vector<std::string> (*)(const Dialect&);
const Upgrade kUpgrades[] = {
    // 1 to 2: the entries indexed by their loan.
    [](const Dialect&) { return std::vector<std::string>{std::string{kEntryLoanIndex}}; },
    // 2 to 3: the ledger indexed in loan order, holding every column.
    [](const Dialect&) {
      return std::vector<std::string>{"DROP INDEX lib_prestamo_fecha", std::string{kLedgerIndex}};
    },
    // 3 to 4: the record of runs and closes.
    [](const Dialect& dialect) { return run_table_statements(dialect, true); },
    // 4 to 5: the entries' loan index goes; on PostgreSQL the entries'
    // references go too (by the names the server gave them), and the
    // guards come.
    [](const Dialect& dialect) {
      std::vector<std::string> statements{"DROP INDEX IF EXISTS liquidacion_prestamo"};
      if (dialect.keeps_vouched_references()) return statements;
      statements.emplace_back(
          "ALTER TABLE liquidacion DROP CONSTRAINT IF EXISTS liquidacion_periodo_fkey, "
          "DROP CONSTRAINT IF EXISTS liquidacion_empleado_n_prestamo_fkey");
      statements.insert(statements.end(), kEntryGuards.begin(), kEntryGuards.end());
      return statements;
    },
    // 5 to 6: the postings' columns lose their checks.
    postings_unchecked,
    // 6 to 7: the entries and the postings stored by their key, where the
    // engine makes a difference of it (SQLite).
    [](const Dialect& dialect) {
      std::vector<std::string> statements;
      if (dialect.keyed_table_suffix().empty()) return statements;
      const auto postings = postings_before_entry_digests();
      for (const auto* table : {find_table("liquidacion"), &postings}) {
        auto rebuild = rebuilt(*table, dialect);
        statements.insert(statements.end(), rebuild.begin(), rebuild.end());
      }
      return statements;
    },
    // 7 to 8: where the engine partitions them, the entries and the
    // postings partitioned by period, their guards made anew on the new
    // tables.
    [](const Dialect& dialect) {
      std::vector<std::string> statements;
      if (!dialect.partitions_by_period()) return statements;
      statements.push_back(partitioned_in_place(*find_table("liquidacion"), dialect));
      statements.insert(statements.end(), kEntryGuards.begin(), kEntryGuards.end());
      statements.push_back(partitioned_in_place(postings_before_entry_digests(), dialect));
      statements.insert(statements.end(), kPostingGuards.begin(), kPostingGuards.end());
      return statements;
    },
    // 8 to 9: room kept for the rewrites of loans and balances, which rows
    // take as they are written from then on (a close moves each loan it
    // rewrites onto a page with room).
    [](const Dialect& dialect) {
      std::vector<std::string> statements;
      for (const auto& t : tables()) {
        if (!t.rewritten_each_period) continue;
        for (auto& s : dialect.rewritten_table_room(t.name)) statements.push_back(std::move(s));
      }
      return statements;
    },
    // 9 to 10: the postings keep a digest of each loan's entries; on
    // PostgreSQL the guards check every row written outside a run, whoever
    // writes it, and no longer take a session's word that it vouches for
    // its rows.
    [](const Dialect& dialect) {
      auto statements = postings_with_entry_digests(dialect);
      for (auto& s : guards_for_every_writer(dialect)) statements.push_back(std::move(s));
      return statements;
    },
};
static_assert(std::size(kUpgrades) == kSchemaVersion - 1,
              "add the upgrade to the new version to kUpgrades");

}  // namespace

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

std::vector<std::string> schema_statements(const Dialect& dialect) {
  std::vector<std::string> statements;
  statements.emplace_back("CREATE TABLE schema_version (version INTEGER NOT NULL)");
  statements.push_back(
      fmt::format("INSERT INTO schema_version (version) VALUES ({})", kSchemaVersion));
  for (const auto& t : tables()) {
    for (auto& statement : table_statements(t, dialect)) statements.push_back(std::move(statement));
  }
  statements.emplace_back(kLedgerIndex);
  // A liquidation walks the loans of one payroll type in loan order.
  statements.emplace_back("CREATE INDEX msp_nomina ON msp (tipo_nomina, n_prestamo)");
  for (auto& statement : run_table_statements(dialect)) statements.push_back(std::move(statement));
  if (!dialect.keeps_vouched_references()) {
    for (auto& statement : all_guards()) statements.push_back(std::move(statement));
  }
  return statements;
}

std::optional<int> schema_version(Connection& connection) {
  if (!has_table(connection, "schema_version")) return std::nullopt;
  auto rows = connection.query("SELECT max(version) FROM schema_version");
  if (!rows->next() || rows->is_null(0)) throw DbError("schema_version holds no version");
  return static_cast<int>(rows->integer(0));
}

InitOutcome init_schema(Connection& connection) {
  const auto version = schema_version(connection);
  if (!version) {
    for (const auto& statement : schema_statements(connection.dialect()))
      connection.execute(statement);
    return InitOutcome::kCreated;
  }
  if (*version == kSchemaVersion) return InitOutcome::kUpToDate;
  if (*version > kSchemaVersion || *version < 1)
    throw DbError(fmt::format("the database's schema is at version {}; this program knows {}",
                              *version, kSchemaVersion));
  for (int v = *version; v < kSchemaVersion; ++v) {
    for (const auto& statement : kUpgrades[v - 1](connection.dialect()))
      connection.execute(statement);
  }
  connection.execute("UPDATE schema_version SET version = $1",
                     std::array<Value, 1>{std::int64_t{kSchemaVersion}});
  return InitOutcome::kUpgraded;
}

void require_schema(Connection& connection) {
  const auto version = schema_version(connection);
  if (!version) throw DbError("the database has no payroll schema; create it with tavek init");
  if (*version > kSchemaVersion)
    throw DbError(
        fmt::format("the database's schema is at version {}, newer than this program's {}",
                    *version, kSchemaVersion));
  if (*version < kSchemaVersion)
    throw DbError(fmt::format(
        "the database's schema is at version {}, this program needs {}; upgrade it with tavek init",
        *version, kSchemaVersion));
}

std::string default_partition(std::string_view table) { return fmt::format("{}_default", table); }

void settle_loaded_table(Connection& connection, std::string_view table) {
  const auto sql = connection.dialect().settle_sql(table);
  if (sql.empty()) return;
  try {
    connection.execute(sql);
  } catch (const DbError&) {
    // The rows are in; reads of them are only slower until autovacuum's pass.
  }
}

void check_entry_references(Connection& connection, std::string_view period,
                            const PeriodRows& rows) {
  const std::array<Value, 1> params{std::string{period}};
  // A table of the period's alone is read whole and with no LIMIT: either
  // would lead the planner, which knows nothing yet of a table made in this
  // transaction, to look the loans up one by one instead of hashing them.
  constexpr std::string_view kNoLoan =
      "NOT EXISTS (SELECT 1 FROM msp m "
      "WHERE m.n_prestamo = l.n_prestamo AND m.empleado = l.empleado)";
  auto stray =
      rows.period_alone
          ? connection.query(fmt::format("SELECT l.n_prestamo, l.empleado FROM {} l WHERE {}",
                                         rows.entries, kNoLoan))
          : connection.query(fmt::format("SELECT l.n_prestamo, l.empleado FROM {} l "
                                         "WHERE l.periodo = $1 AND {} LIMIT 1",
                                         rows.entries, kNoLoan),
                             params);
  if (stray->next())
    throw DbError(fmt::format("an entry names loan {} of employee {}, which does not exist",
                              stray->text(0), stray->text(1)));
  auto periods =
      connection.query(fmt::format("SELECT count(*) FROM {} WHERE periodo = $1 "
                                   "AND NOT EXISTS (SELECT 1 FROM cpr WHERE periodo = $1)",
                                   rows.entries),
                       params);
  if (periods->next() && periods->integer(0) > 0)
    throw DbError(fmt::format("entries name the period {}, which does not exist", period));
  auto posted =
      connection.query(fmt::format("SELECT count(*) FROM {} WHERE periodo = $1 "
                                   "AND NOT EXISTS (SELECT 1 FROM cpr WHERE periodo = $1)",
                                   rows.postings),
                       params);
  if (posted->next() && posted->integer(0) > 0)
    throw DbError(fmt::format("loan postings name the period {}, which does not exist", period));
}

bool loan_stores_may_rekey(Connection& connection) {
  // A table that inherits from msp has its rows updated with it, by its own
  // triggers and rules: any such table counts as one.
  auto found = connection.query(
      "SELECT (EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = 'msp'::regclass "
      "AND NOT tgisinternal AND tgname <> 'msp_named_by_entries') "
      "OR EXISTS (SELECT 1 FROM pg_rewrite WHERE ev_class = 'msp'::regclass) "
      "OR EXISTS (SELECT 1 FROM pg_inherits WHERE inhparent = 'msp'::regclass))::int");
  return !found->next() || found->integer(0) != 0;
}

}  // namespace sqlhost
