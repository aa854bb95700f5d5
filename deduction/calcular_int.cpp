// SPDX-License-Identifier: Apache-2.0
// The interest step: the balance that bears interest, then the mode; and the
// rules that both modes share (period days, year basis, rate, rounding).
#include <cmath>

#include "deduction/day_count.h"
#include "deduction/tavek.h"

namespace deduction {

namespace {

// The sub-periods a one-character NPER holds: its digit, 0 for a blank or any
// other character.
int sub_periods(host::OneChar nper) {
  const char c = nper.value();
  return c >= '0' && c <= '9' ? c - '0' : 0;
}

}  // namespace

void Tavek::balance_after_exempt() {
  const double balance = host_.helpers->O_SLDMSP(MSP.N_Prestamo, CMP.Cpto_K, {});
  // No lower bound: an exempt value above the balance leaves it negative.
  SldTtl = finite_real(round_to_unit(balance - CMP.Vlr_I_Exc));
}

void Tavek::CalcularInt() {
  balance_after_exempt();
  trace("CalcularInt LOC:TpCalcInt ", loc_TpCalcInt.view(), " SldTtl$ ", SldTtl);
  host_.figures.interest.balance = SldTtl;
  if (host::upper_trimmed(loc_TpCalcInt) == "N") {
    IntNormal();
  } else {
    IntDias();  // "D", a blank mode or any other text
  }
}

void Tavek::period_days() { DiaPrd = deduction::period_days(CPR, TNM); }

void Tavek::year_basis() {
  // Only an upper-case "J" counts the actual year of the period's end.
  DiaAno = calendar_as_stored_is(MSP, "J") ? days_in_year(CPR.F_Fin) : 360;
}

void Tavek::rate_rule() {
  auto& figures = host_.figures.interest;
  const auto rate_type = host::upper_trimmed(loc_TIPINT);
  if (rate_type == "A") {
    // The yearly rate compounded over NPER equal periods; without a count of
    // periods it splits in two, and the "2" stays for the rest of the call.
    if (sub_periods(loc_NPER) <= 0) loc_NPER = "2";
    // The rate goes to 8 decimals as its 15 significant digits show it, a
    // tie away from zero: 3.0000005 % is 0.03000001, as a person rounds it,
    // though the nearest REAL to 0.030000005 lies just below the tie.
    wInt = Decimal158::from_picture(MSP.I / 100);
    const double factor = wInt.one_plus();
    // The exponent keeps a REAL's full precision, so that 1.331 split over 3
    // periods gives 10 % each, not a rate cut short by a rounded 1/3.
    const double exponent = 1.0 / sub_periods(loc_NPER);
    // A rate under -100 % leaves a factor below 0. Kept whole over one period
    // (an exponent of 1) its power is the factor itself: -300 % gives -3. Split
    // over several, the power of a negative base to a fractional exponent has
    // no real value; that is the one limit, and such a rate earns nothing
    // rather than a NaN.
    const bool no_real_power = factor < 0 && exponent != std::trunc(exponent);
    PrcInt = no_real_power ? 0 : power(factor, exponent) - 1;
    figures.rate_rule = host::RateRule::compound;
    figures.sub_periods = sub_periods(loc_NPER);
  } else if (rate_type == "E") {
    PrcInt = MSP.I_R;  // already a fraction per period
    figures.rate_rule = host::RateRule::per_period;
  } else {
    PrcInt = MSP.I / 100 / DiaAno * DiaInt;  // simple rate, prorated by days
    figures.rate_rule = host::RateRule::simple;
  }
  PrcInt = finite_real(PrcInt);
  figures.days = DiaInt;
  figures.year_days = DiaAno;
  figures.rate = PrcInt;
}

double Tavek::interest_on(double amount) const {
  return finite_real(round_to_unit(amount * PrcInt));
}

void Tavek::interest_floor() {
  if (VlrInt <= 0) VlrInt = 0;
}

}  // namespace deduction
