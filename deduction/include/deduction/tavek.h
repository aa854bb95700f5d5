// SPDX-License-Identifier: Apache-2.0
// One call of the loan-deduction procedure TAVEK: its working set and its
// routines. The host positions the calling thread's buffers on a loan, its
// class, the period and the payroll type, and the call works out the loan's
// interest, capital and surcharge entries for the period.
//
// The routines take no arguments and return nothing: they read the host's
// current records and share the members below, which live exactly as long as
// the call. Each routine is defined in its own file.
//
// Thread-safety: a Tavek belongs to one call on one thread and touches only
// that thread's host buffers; the only shared object, the result queue, locks
// itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "deduction/decimal.h"
#include "deduction/trace_log.h"
#include "host/thread_host.h"

namespace deduction {

// Thrown inside a call when the user ends the application at a stop message;
// the call ends at once, storing and appending nothing more.
struct CallEnded {};

class Tavek {
 public:
  explicit Tavek(host::ThreadHost& host);

  // Runs the call from its start to one of its two ends.
  void run();

 private:
  // Routines.
  void CalcularCuota();  // the level installment of a loan that has none
  void Veri_pag();       // whether an installment falls due in the period
  void CalcularInt();    // interest of the period, by IntNormal or IntDias
  void IntNormal();      // interest for the days of the payroll period
  void IntDias();        // interest for the days since the last interest date
  void ValorFuturo();    // the loan's ledger movements, as they stand and at the loan date
  void CalcularAdic();   // period surcharge on the loan's value

  // Steps shared by the routines.
  void balance_after_exempt();  // SldTtl$: the balance less the exempt value, rounded
  void period_days();           // DiaPrd#: the period's days, capped by TNM:Dias_P
  void year_basis();            // DiaAno$: the days of the interest year
  void rate_rule();             // PrcInt$ by the rate type
  // The interest on an amount at PrcInt$, rounded to a whole unit; and the
  // floor that keeps VlrInt$ from going below 0.
  double interest_on(double amount) const;
  void interest_floor();

  // Appends a trace line when tracing is on.
  template <class... Pieces>
  void trace(const Pieces&... pieces) {
    if (loc_Traza != 0) write_line(pieces...);
  }
  // Appends a trace line whether or not tracing is on.
  template <class... Pieces>
  void write_line(const Pieces&... pieces) {
    // Formatting the values costs a call more than its arithmetic: a host
    // that keeps no line is only told of it.
    if (!host_.tables->keeps_trace_lines()) return host_.tables->add_rru(host_.RRU);
    TraceLine line;
    (line << ... << pieces);
    append_trace_line(host_, line.text());
  }
  // Appends an entry and notes in the call record that `booked` is it.
  void append_entry(host::BookedEntry& booked, std::string_view concept_code, double value);

  host::ThreadHost& host_;

  // The calling thread's current records.
  host::MspRecord& MSP;
  host::CmpRecord& CMP;
  const host::CprRecord& CPR;
  const host::TnmRecord& TNM;
  host::LibRecord& LIB;

  // --- Run parameters, read from the helper library at the start -----------
  host::FixedText<4> loc_TpCalcInt;        // interest mode: "N" normal, else days
  host::OneChar loc_TIPINT;                // rate type
  host::OneChar loc_NPER;                  // sub-periods of a compound rate
  std::uint8_t loc_Traza = 0;              // trace switch: nonzero is on
  host::FixedText<4> loc_VerificaPag;      // "S": check that an installment is due
  host::FixedText<4> loc_CuotasAtrasadas;  // "S": count overdue intervals

  // --- Amounts and results passed between the driver and the routines -----
  double CuotaK = 0;             // installment of the period, then its capital part
  double VlrInt = 0;             // interest of the period
  double SldTtl = 0;             // balance that bears interest
  double VlrFut = 0;             // plain sum of the counted ledger movements
  double VlrAdic = 0;            // period surcharge
  host::Long PAGAR = 0;          // 1 when an installment is due
  host::Long loc_nrocuotas = 0;  // installment intervals run since the last deduction
  Decimal158 wInt;               // rate per period
  Decimal158 wFact;              // installment or discount factor
  // The ledger statement, at most kSqlChars characters. A string rather than
  // a fixed field: clearing ten kilobytes for every loan would cost about as
  // much as the rest of the call's arithmetic.
  static constexpr std::size_t kSqlChars = 10039;
  std::string loc_Sql;

  // --- Values of the routines ----------------------------------------------
  host::Long DiasExc = 0;                                     // February allowance
  double Fdescto = 0, Flimite = 0, DiasP = 0, Nrocuotas = 0;  // due check
  host::Long DiaPrd = 0;                                      // period days that count
  double DiaInt = 0, DiaAno = 0, PrcInt = 0;                  // interest
  double FchCorte = 0;                                        // day-mode cut-off date
  double Divisor_I = 0, n_r_k = 0, VlrIni = 0;                // installment
  double Vlr_F = 0;                                           // ledger at the loan date
  double DiasMov = 0, PerMov = 0, VlrMov = 0;                 // one ledger row
};

}  // namespace deduction
