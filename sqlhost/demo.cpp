#include "sqlhost/demo.h"

#include <fmt/format.h>

#include <array>
#include <cmath>

#include "host/day_serial.h"
#include "sqlhost/schema.h"

namespace sqlhost {

namespace {

using namespace std::chrono_literals;

// Writes rows of one table, each with a value for every column in the
// table's order.
class TableWriter {
 public:
  TableWriter(Connection& db, std::string_view table) : db_{db}, table_{*find_table(table)} {
    std::vector<std::string_view> names;
    for (const auto& c : table_.columns) names.push_back(c.name);
    sql_ = insert_sql(table_, names);
  }
  void row(std::vector<Value> values) { db_.execute(sql_, values); }

 private:
  Connection& db_;
  const Table& table_;
  std::string sql_;
};

std::string iso(std::chrono::year_month_day date) {
  return host::format_iso_date(host::to_serial(date));
}

std::string iso_days_after(std::chrono::year_month_day date, int days) {
  return host::format_iso_date(host::to_serial(date) + days);
}

struct LoanClass {
  std::string_view clase;
  std::string_view nombre;
  std::string_view cpto_k, cpto_i, cpto_adic;
  double vlr_i_exc, vlr_min_adic;
  // What its loans look like.
  double value_from, value_step;  // amounts lent: value_from + n * value_step
  double yearly_rate;             // MSP:I, percent
  int term_days;                  // MSP:Plazo
  double surcharge_rate;          // MSP:Tasa_Adic of every other loan; 0 for none
};

// Housing at a compound rate (type "A"), vehicles at a rate per period
// (type "E") with an insurance surcharge, free-purpose loans and education at
// a simple rate, an interest-free hardship loan; free-purpose and hardship
// loans are deducted only when an installment falls due.
constexpr std::array<LoanClass, 5> kClasses{{
    {"VIV", "Vivienda", "K100", "I100", "", 0, 0, 80'000'000, 5'000'000, 12.5, 3600, 0},
    {"VEH", "Vehiculo", "K200", "I200", "S200", 0, 20'000'000, 24'000'000, 3'000'000, 18, 1800,
     1.2},
    {"LIN", "Libre inversion", "K300", "I300", "", 0, 0, 3'000'000, 1'250'000, 24, 1080, 0},
    {"CAL", "Calamidad domestica", "K400", "", "", 0, 0, 1'000'000, 250'000, 0, 360, 0},
    {"EDU", "Educacion", "K500", "I500", "S500", 500'000, 0, 4'000'000, 750'000, 10.5, 720, 0.8},
}};

// The classes of the loans, in turn: free-purpose loans are the most common.
constexpr std::array<std::size_t, 6> kClassCycle{0, 1, 2, 3, 4, 2};

constexpr std::size_t kLoans = 36;

}  // namespace

DemoPayroll load_demo(Connection& db) {
  const auto monthly_end = 2024y / 2 / 29;
  const auto fortnight_start = 2024y / 2 / 16;

  TableWriter tnm{db, "tnm"};
  // Surcharges are yearly rates charged per day: divisor 0.36 thousand days.
  tnm.row({std::string{"MEN"}, std::string{"Nomina mensual"}, 0.36, 1.0, 30.0});
  tnm.row({std::string{"QUI"}, std::string{"Nomina quincenal"}, 0.36, 1.0, 15.0});

  TableWriter cpr{db, "cpr"};
  cpr.row({std::string{"2024-02-MEN"}, std::string{"MEN"}, iso(2024y / 2 / 1), iso(monthly_end)});
  cpr.row({std::string{"2024-02-Q2"}, std::string{"QUI"}, iso(fortnight_start), iso(monthly_end)});

  TableWriter parametro{db, "parametro"};
  parametro.row({std::string{"MEN"}, std::string{"MSP:TpCalcInt"}, std::string{"N"}});
  parametro.row({std::string{"QUI"}, std::string{"MSP:TpCalcInt"}, std::string{"D"}});

  TableWriter cmp{db, "cmp"};
  for (const auto& c : kClasses) {
    cmp.row({std::string{c.clase}, std::string{c.nombre}, std::string{c.cpto_k},
             std::string{c.cpto_i}, c.vlr_i_exc, std::string{c.cpto_adic}, c.vlr_min_adic});
  }

  TableWriter variable{db, "variable_concepto"};
  const auto var = [&](std::string_view concept_code, std::string_view name,
                       std::string_view value) {
    variable.row({std::string{concept_code}, std::string{name}, std::string{value}});
  };
  var("I100", "MSP:TipInt", "A");
  // The count of sub-periods is one character: the yearly rate compounds
  // over at most 9 of them, about a month and a half each.
  var("I100", "MSP:NPer", "9");
  var("I200", "MSP:TipInt", "E");
  var("I500", "MSP:TAVEK", "0");
  var("K300", "Msp:VerificaPag", "S");
  var("K300", "Msp:CuotasAtrasadas", "S");
  var("K400", "Msp:VerificaPag", "S");
  var("K500", "Msp:VerificaPag", "N");

  TableWriter msp{db, "msp"};
  TableWriter saldo{db, "saldo"};
  TableWriter lib{db, "lib"};
  constexpr std::array<std::string_view, 3> kCalendars{"J", "C", ""};  // "" counts 30/360
  for (std::size_t n = 0; n < kLoans; ++n) {
    // Loans come in rounds of one loan per entry of the class cycle; the
    // round and the place in it spread the loans' other traits.
    const auto k = static_cast<int>(n);
    const auto round = n / kClassCycle.size();
    const auto place = n % kClassCycle.size();
    const auto& c = kClasses[kClassCycle[place]];
    const bool fortnightly = round == 2 || round == 5;
    const int interval = fortnightly ? 15 : 30;
    const auto empleado = fmt::format("E{:04}", 101 + (k * 7) % 29);
    const auto n_prestamo = fmt::format("P{:05}", 24001 + k);
    const double valor = c.value_from + (k * 5 % 9) * c.value_step;
    const auto f_prestamo = host::to_serial(2021y / 1 / 15) + (k * 37) % 1050;
    const auto calendar = kCalendars[(place + round) % 3];
    const auto pag_interes =
        c.cpto_i.empty() || k == 7 ? "" : ((place + round) % 2 == 0 ? "A" : "V");
    // The level installment of the loan's annuity; every third loan has none
    // yet and gets it computed and stored by its first liquidation.
    const double rate = c.yearly_rate / 100 * interval / 360;
    const auto installments = static_cast<double>(c.term_days / interval);
    const double cuota = (place + 2 * round) % 3 == 0 ? 0
                         : rate == 0
                             ? std::round(valor / installments)
                             : std::round(valor * rate / (1 - std::pow(1 + rate, -installments)));
    // Due-checked loans: those last deducted on 2024-02-20 are not due again
    // before March; the rest were deducted at the end of the last period.
    const auto last_period_end = fortnightly ? iso(2024y / 2 / 15) : iso(2024y / 1 / 31);
    Value f_ult_dscto = (place + round) % 7 == 0 ? Value{} : Value{last_period_end};
    if ((c.clase == "LIN" && (round == 1 || round == 5)) || (c.clase == "CAL" && round % 3 == 0))
      f_ult_dscto = iso(2024y / 2 / 20);
    const Value f_ult_int = (place + 3 * round) % 5 == 0 ? Value{} : Value{last_period_end};
    msp.row({empleado, n_prestamo, std::string{c.clase}, std::string{fortnightly ? "QUI" : "MEN"},
             host::format_iso_date(f_prestamo), valor, std::int64_t{c.term_days},
             std::int64_t{interval}, std::string{pag_interes}, c.yearly_rate,
             std::int64_t{(place + round) % 4 < 2 ? 0 : interval},
             std::int64_t{c.clase == "EDU" ? 60 : 0}, f_ult_dscto, f_ult_int, cuota,
             round % 2 == 0 ? c.surcharge_rate : 0.0, std::string{calendar},
             c.yearly_rate / 100 / (fortnightly ? 24 : 12)});
    // What is left to pay on the capital concept; one loan is paid off and
    // one has no balance recorded at all.
    if (n != 11) {
      const double left =
          n == 4 ? 0 : std::round(valor * (0.35 + 0.05 * static_cast<double>(k % 12)));
      saldo.row({n_prestamo, std::string{c.cpto_k}, left});
    }
    // Payments outside the payroll: an extra payment, a refund that nets to
    // part of it, a reversed entry with no code nor reference (it does not
    // count), and a payment known only by its receipt.
    if (n % 4 == 3) {
      lib.row({empleado, n_prestamo, iso_days_after(2023y / 3 / 10, k * 11), std::string{"ABONO"},
               std::round(valor * 0.05), 0.0, std::string{fmt::format("RC-{}", 10230 + k)}});
    }
    if (n % 8 == 3) {
      lib.row({empleado, n_prestamo, iso_days_after(2023y / 9 / 1, k), std::string{"DEVOL"},
               250'000.0, 50'000.0, std::string{}});
      lib.row({empleado, n_prestamo, iso_days_after(2023y / 11 / 30, k), std::string{}, 90'000.0,
               0.0, std::string{}});
    }
    if (n % 9 == 5) {
      lib.row({empleado, n_prestamo, iso(2024y / 1 / 12), std::string{}, 400'000.0, 0.0,
               std::string{fmt::format("CONSIG-{}", 7700 + k)}});
    }
  }
  return {.periods = {"2024-02-MEN", "2024-02-Q2"}, .loans = kLoans, .classes = kClasses.size()};
}

}  // namespace sqlhost
