#include "bench/payroll.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cmath>

#include "host/day_serial.h"
#include "sqlhost/schema.h"

namespace bench {

namespace {

using sqlhost::Value;
using namespace std::chrono_literals;

// Rows of one table, sent as multi-row inserts of one size, so that a
// single prepared statement serves them all (and one more the last rows).
class BulkInsert {
 public:
  BulkInsert(sqlhost::Connection& db, std::string_view table) : db_{db} {
    const auto& t = *sqlhost::find_table(table);
    for (const auto& c : t.columns) columns_.push_back(c.name);
    table_ = t.name;
  }
  BulkInsert(const BulkInsert&) = delete;
  BulkInsert& operator=(const BulkInsert&) = delete;

  void row(std::initializer_list<Value> values) { values_.insert(values_.end(), values); }
  std::size_t rows() const { return values_.size() / columns_.size(); }

  // Sends the rows a full statement takes; the rest wait for more.
  void send_full() {
    const auto full = kRowsPerStatement * columns_.size();
    std::size_t sent = 0;
    for (; values_.size() - sent >= full; sent += full)
      db_.execute(sql(kRowsPerStatement), std::span{values_}.subspan(sent, full));
    values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(sent));
  }

  // Sends every row.
  void flush() {
    send_full();
    if (!values_.empty()) db_.execute(sql(rows()), values_);
    values_.clear();
  }

  static constexpr std::size_t kRowsPerStatement = 100;

 private:
  std::string sql(std::size_t rows) const {
    std::string text =
        fmt::format("INSERT INTO {} ({}) VALUES ", table_, fmt::join(columns_, ", "));
    std::size_t number = 0;
    for (std::size_t r = 0; r < rows; ++r) {
      text += r == 0 ? "(" : ", (";
      for (std::size_t c = 0; c < columns_.size(); ++c)
        text += fmt::format("{}${}", c == 0 ? "" : ", ", ++number);
      text += ")";
    }
    return text;
  }

  sqlhost::Connection& db_;
  std::string_view table_;
  std::vector<std::string_view> columns_;
  std::vector<Value> values_;
};

// A reproducible stream of numbers per loan: splitmix64.
class Dice {
 public:
  explicit Dice(std::uint64_t seed) : state_{seed} {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // 0 .. n-1
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < p; }

 private:
  std::uint64_t state_;
};

std::string iso(host::DaySerial serial) { return host::format_iso_date(serial); }
host::DaySerial serial(std::chrono::year_month_day date) { return host::to_serial(date); }

struct LoanClass {
  std::string_view clase, cpto_k, cpto_i, cpto_adic;
  double vlr_i_exc, vlr_min_adic;
  double value_from, value_spread;
  double yearly_rate;
  int term_days;
  double surcharge_rate;
};

// Housing at a compound rate, vehicles at a rate per period with a
// surcharge, free-purpose loans (due-checked) and education at a plain rate,
// interest-free hardship loans (due-checked).
constexpr std::array<LoanClass, 5> kClasses{{
    {"VIV", "K100", "I100", "", 0, 0, 60e6, 140e6, 12.5, 3600, 0},
    {"VEH", "K200", "I200", "S200", 0, 20'000, 20e6, 40e6, 18, 1800, 1.2},
    {"LIN", "K300", "I300", "", 0, 0, 2e6, 18e6, 24, 1080, 0},
    {"CAL", "K400", "", "", 0, 0, 0.5e6, 2.5e6, 0, 360, 0},
    {"EDU", "K500", "I500", "S500", 500'000, 0, 3e6, 9e6, 10.5, 720, 0.8},
}};
// Free-purpose loans are the most common.
constexpr std::array<std::size_t, 8> kClassMix{0, 1, 2, 2, 2, 3, 4, 4};

struct PayrollType {
  std::string_view tipo, periodo, mode;
  int interval;
  std::chrono::year_month_day f_ini, f_fin, last_end;
};

const std::array<PayrollType, 2> kTypes{{
    {"MEN", "2024-02-MEN", "N", 30, 2024y / 2 / 1, 2024y / 2 / 29, 2024y / 1 / 31},
    {"QUI", "2024-02-Q2", "D", 15, 2024y / 2 / 16, 2024y / 2 / 29, 2024y / 2 / 15},
}};

std::string text(std::string_view value) { return std::string{value}; }

}  // namespace

const std::vector<std::string>& payroll_periods() {
  static const std::vector<std::string> periods{text(kTypes[0].periodo), text(kTypes[1].periodo)};
  return periods;
}

GeneratedPayroll generate_payroll(sqlhost::Connection& db, const PayrollSize& size) {
  db.begin_run();
  sqlhost::Transaction transaction{db};
  sqlhost::init_schema(db);
  GeneratedPayroll made{.loans = size.loans};
  {
    BulkInsert tnm{db, "tnm"}, cpr{db, "cpr"}, parametro{db, "parametro"}, cmp{db, "cmp"},
        variable{db, "variable_concepto"};
    for (const auto& t : kTypes) {
      tnm.row({text(t.tipo), text(t.tipo), 0.36, 1.0, static_cast<double>(t.interval)});
      cpr.row({text(t.periodo), text(t.tipo), iso(serial(t.f_ini)), iso(serial(t.f_fin))});
      parametro.row({text(t.tipo), text("MSP:TpCalcInt"), text(t.mode)});
    }
    for (const auto& c : kClasses)
      cmp.row({text(c.clase), text(c.clase), text(c.cpto_k), text(c.cpto_i), c.vlr_i_exc,
               text(c.cpto_adic), c.vlr_min_adic});
    const auto var = [&](std::string_view concept_code, std::string_view name,
                         std::string_view value) {
      variable.row({text(concept_code), text(name), text(value)});
    };
    var("I100", "MSP:TipInt", "A");
    var("I100", "MSP:NPer", "9");
    var("I200", "MSP:TipInt", "E");
    var("I500", "MSP:TAVEK", "0");
    var("K300", "Msp:VerificaPag", "S");
    var("K300", "Msp:CuotasAtrasadas", "S");
    var("K400", "Msp:VerificaPag", "S");
    for (auto* table : {&tnm, &cpr, &parametro, &cmp, &variable}) table->flush();
  }
  // Balances and movements name their loan: they go once the loans have.
  BulkInsert msp{db, "msp"}, saldo{db, "saldo"}, lib{db, "lib"};
  const auto send = [&] {
    msp.send_full();
    saldo.send_full();
    lib.send_full();
  };
  constexpr std::array<std::string_view, 3> kCalendars{"J", "C", ""};
  constexpr std::array<std::string_view, 3> kPayCodes{"A", "V", ""};
  const auto first_day = serial(2019y / 1 / 1);
  // About 1.3 loans per employee.
  const std::size_t employees = std::max<std::size_t>(1, size.loans * 10 / 13);
  for (std::size_t n = 0; n < size.loans; ++n) {
    Dice dice{size.seed ^ (n * 0x2545f4914f6cdd1dULL)};
    const auto& t = kTypes[dice.chance(0.4) ? 1 : 0];
    const auto& c = kClasses[kClassMix[dice.below(kClassMix.size())]];
    const auto empleado = fmt::format("E{:07}", dice.below(employees));
    const auto n_prestamo = fmt::format("P{:08}", n + 1);
    const double valor =
        std::round(c.value_from + c.value_spread * dice.chance(0.5) *
                                      static_cast<double>(dice.below(1000)) / 1000);
    const auto f_prestamo = first_day + static_cast<host::DaySerial>(dice.below(1850));
    const double rate = c.yearly_rate / 100 * t.interval / 360;
    const auto installments = static_cast<double>(c.term_days / t.interval);
    const double cuota =
        dice.chance(0.1)
            ? 0
            : std::round(rate == 0 ? valor / installments
                                   : valor * rate / (1 - std::pow(1 + rate, -installments)));
    // Loans of the due-checked classes last deducted after the period began
    // are not due again in it.
    Value f_ult_dscto = dice.chance(0.15) ? Value{} : Value{iso(serial(t.last_end))};
    if (c.clase == "LIN" || c.clase == "CAL") {
      if (dice.chance(0.2)) f_ult_dscto = iso(serial(2024y / 2 / 20));
    }
    const Value f_ult_int = dice.chance(0.2) ? Value{} : Value{iso(serial(t.last_end))};
    const auto pag_interes = c.cpto_i.empty() ? "" : kPayCodes[dice.below(kPayCodes.size())];
    msp.row({empleado, n_prestamo, text(c.clase), text(t.tipo), iso(f_prestamo), valor,
             std::int64_t{c.term_days}, std::int64_t{t.interval}, text(pag_interes), c.yearly_rate,
             std::int64_t{dice.chance(0.5) ? 0 : t.interval},
             std::int64_t{c.clase == "EDU" ? 60 : 0}, f_ult_dscto, f_ult_int, cuota,
             dice.chance(0.5) ? c.surcharge_rate : 0.0,
             text(kCalendars[dice.below(kCalendars.size())]), c.yearly_rate / 100 / 12});
    if (!dice.chance(0.05))
      saldo.row({n_prestamo, text(c.cpto_k), std::round(valor * (0.2 + 0.7 * dice.chance(0.5)))});
    // Movements outside the payroll: extra payments, refunds netting part of
    // one, reversed entries with neither code nor reference (not counted),
    // sometimes two on one day.
    if (msp.rows() == BulkInsert::kRowsPerStatement) send();
    if (!dice.chance(0.4)) continue;
    const auto movements = 1 + dice.below(3);
    auto day = f_prestamo + static_cast<host::DaySerial>(30 + dice.below(600));
    for (std::size_t m = 0; m < movements; ++m) {
      const auto kind = dice.below(4);
      const double amount = std::round(valor * 0.01 * static_cast<double>(1 + dice.below(10)));
      lib.row({empleado, n_prestamo, iso(day),
               text(kind == 3   ? ""
                    : kind == 2 ? "DEVOL"
                                : "ABONO"),
               amount + (kind == 1 ? 0.5 : 0.0), kind == 2 ? amount / 4 : 0.0,
               kind == 3 ? text("") : fmt::format("RC-{}", n * 3 + m)});
      ++made.ledger_rows;
      if (!dice.chance(0.15)) day += static_cast<host::DaySerial>(1 + dice.below(200));
    }
  }
  msp.flush();
  saldo.flush();
  lib.flush();
  transaction.commit();
  return made;
}

}  // namespace bench
