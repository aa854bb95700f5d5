// SPDX-License-Identifier: Apache-2.0
// The host's records that the loan-deduction procedure reads and writes. Each
// record carries only the fields the procedure uses; the rest are the host's.
// Field names are the record labels (MSP.Valor is the loan's MSP:Valor).
//
// Thread-safety: plain values. Every thread that calls the procedure has its
// own copy of each buffer (see thread_host.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "host/day_serial.h"
#include "host/text.h"

namespace host {

using Real = double;
using Long = std::int32_t;

// Capacities of the text fields, in characters (the terminator not counted).
inline constexpr std::size_t kEmpleadoChars = 20;
inline constexpr std::size_t kNPrestamoChars = 20;
inline constexpr std::size_t kCalendarChars = 4;
inline constexpr std::size_t kCptoKChars = 9;
inline constexpr std::size_t kCptoIChars = 4;
inline constexpr std::size_t kCptoAdicChars = 12;
inline constexpr std::size_t kCodigoChars = 6;
inline constexpr std::size_t kReferenciaChars = 40;
inline constexpr std::size_t kTraceLineChars = 1500;

// MSP: one loan of one employee.
struct MspRecord {
  FixedText<kEmpleadoChars> Empleado;     // employee code
  FixedText<kNPrestamoChars> N_Prestamo;  // loan number
  DaySerial F_Prestamo = 0;               // date the loan starts
  Real Valor = 0;                         // amount lent
  Long Plazo = 0;                         // term, in days
  Long Amortizacion = 0;                  // days between two installments
  OneChar Pag_Interes;                    // "A" or "V" lets interest be computed
  Real I = 0;                             // yearly interest rate, percent
  Long Per_I = 0;                         // interest period, in days
  Long Per_Gr_K = 0;                      // grace on capital, in days
  DaySerial F_Ult_Dscto = 0;              // last installment deducted
  DaySerial F_Ult_Int = 0;                // interest charged up to this date
  Real Cuota = 0;                         // installment; 0 or less: not computed yet
  Real Tasa_Adic = 0;                     // surcharge rate, percent
  FixedText<kCalendarChars> Calendar;     // "J" actual days, "C" fixed period days, else 30/360
  Real I_R = 0;                           // rate per period as a fraction (rate type "E")

  friend bool operator==(const MspRecord&, const MspRecord&) = default;
};

// CMP: the loan class.
struct CmpRecord {
  FixedText<kCptoKChars> Cpto_K;        // capital concept
  FixedText<kCptoIChars> Cpto_I;        // interest concept
  Real Vlr_I_Exc = 0;                   // part of the balance that bears no interest
  FixedText<kCptoAdicChars> Cpto_Adic;  // surcharge concept
  Real Vlr_Min_Adic = 0;                // value a loan must exceed to bear the surcharge

  friend bool operator==(const CmpRecord&, const CmpRecord&) = default;
};

// CPR: the payroll period being liquidated.
struct CprRecord {
  DaySerial F_Ini = 0;  // first day
  DaySerial F_Fin = 0;  // last day

  friend bool operator==(const CprRecord&, const CprRecord&) = default;
};

// TNM: the payroll type of the period.
struct TnmRecord {
  Real Div_Adic = 0;   // surcharge divisor, in thousands
  Real Mult_Adic = 0;  // surcharge multiplier
  Real Dias_P = 0;     // days of one period; caps the days that count

  friend bool operator==(const TnmRecord&, const TnmRecord&) = default;
};

// LIB: one movement of a loan's ledger, as a row of the ledger query fills it.
struct LibRecord {
  DaySerial FECHA = 0;
  FixedText<kCodigoChars> CODIGO;
  Real VALOR = 0;
  Real VALOR_MENOS = 0;
  FixedText<kReferenciaChars> REFERENCIA;

  friend bool operator==(const LibRecord&, const LibRecord&) = default;
};

// RRU: one record of the trace file, a blank-padded line of fixed width.
struct RruRecord {
  std::array<char, kTraceLineChars> Linea{};

  std::string_view line() const { return {Linea.data(), Linea.size()}; }
};

// One entry of the result queue GLO:TAB_N, laid out byte for byte as the
// host's queue holds it: the concept code with its terminator, eight bytes
// that belong to the host, then the amount. The amount stands unaligned at
// offset 13, so it is kept as bytes and read and set through value() and
// set_value(), never through a reference.
struct TabNEntry {
  char Concepto[5] = {};
  unsigned char Reservado[8] = {};
  unsigned char Valor[8] = {};

  std::string_view concept_code() const {
    std::size_t n = 0;
    while (n < 4 && Concepto[n] != '\0') ++n;
    return {Concepto, n};
  }
  Real value() const {
    Real amount;
    std::memcpy(&amount, Valor, sizeof amount);
    return amount;
  }
  void set_value(Real amount) { std::memcpy(Valor, &amount, sizeof amount); }
};

static_assert(sizeof(Real) == sizeof(TabNEntry::Valor));
static_assert(offsetof(TabNEntry, Reservado) == 5);
static_assert(offsetof(TabNEntry, Valor) == 13);
static_assert(sizeof(TabNEntry) == 21);

}  // namespace host
