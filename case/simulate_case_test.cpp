// SPDX-License-Identifier: Apache-2.0
#include "case/simulate_case.h"

#include <gtest/gtest.h>

#include <limits>

#include "case/simulate_result.h"

namespace cases {
namespace {

host::DaySerial date(int y, unsigned m, unsigned d) {
  return host::to_serial(std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d});
}

// A loan written by the result writer reads back as the same record, so a
// stored record can be fed to the next run unchanged.
TEST(SimulateCase, LoanRecordReadsBackAsWritten) {
  host::MspRecord loan;
  loan.Empleado = "E001   ";  // trailing blanks are part of the text
  loan.N_Prestamo = "P-17";
  loan.F_Prestamo = date(1, 1, 1);
  loan.Valor = 0.1;
  loan.Plazo = std::numeric_limits<host::Long>::max();
  loan.Amortizacion = std::numeric_limits<host::Long>::min();
  loan.Pag_Interes = "V";
  loan.I = 24.000000000000004;
  loan.Per_I = 30;
  loan.F_Ult_Dscto = date(9999, 12, 31);
  loan.F_Ult_Int = 0;
  loan.Cuota = 94560.123456789;
  loan.Tasa_Adic = 1e-300;
  loan.Calendar = "J";
  loan.I_R = -2.5e10;

  const nlohmann::ordered_json the_case{{"MSP", msp_json(loan)}};
  EXPECT_EQ(parse_case(the_case.dump()).MSP, loan);
}

// The printed forms are part of the result's contract: a REAL always shows a
// point or an exponent, a LONG never does, a date is ISO or null.
TEST(SimulateCase, ResultFormsOfNumbersAndDates) {
  host::MspRecord loan;
  loan.Cuota = 8000;
  loan.Valor = 1e300;
  loan.Plazo = 360;
  loan.F_Prestamo = date(2024, 2, 29);
  const auto written = msp_json(loan);
  EXPECT_EQ(written["Cuota"].dump(), "8000.0");
  EXPECT_EQ(written["Valor"].dump(), "1e+300");
  EXPECT_EQ(written["Plazo"].dump(), "360");
  EXPECT_EQ(written["F_Prestamo"].dump(), R"("2024-02-29")");
  EXPECT_EQ(written["F_Ult_Int"].dump(), "null");
  EXPECT_EQ(written["Pag_Interes"].dump(), R"(" ")");
}

// Every refusal is one line, also when the faulty name holds a line break.
TEST(SimulateCase, ErrorsNameTheFieldOnOneLine) {
  const struct {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"parameters": {"a": 1, "a": 2}})", "parameters.a: given twice"},
      {R"({"co\ncept": {}, "co\ncept": {}})", R"("co\ncept": given twice)"},
      {R"({"parameters": {"MSP:\nTpCalcInt": 5}})",
       R"(parameters."MSP:\nTpCalcInt": expected a text, got a number)"},
  };
  for (const auto& c : cases) {
    try {
      parse_case(c.json);
      ADD_FAILURE() << c.json << " loaded";
    } catch (const CaseError& e) {
      EXPECT_EQ(std::string{e.what()}, c.message);
    }
  }
}

TEST(SimulateCase, MissingFieldsKeepTheirStartValue) {
  const auto c = parse_case(R"({"MSP": {"Valor": 5}})");
  host::MspRecord expected;
  expected.Valor = 5;
  EXPECT_EQ(c.MSP, expected);
  EXPECT_EQ(c.CMP, host::CmpRecord{});
  EXPECT_FALSE(c.ledger_failure);
  EXPECT_EQ(c.stop_answer, host::StopAnswer::kContinue);
}

TEST(SimulateCase, LedgerRowsBelongToTheCaseLoanUnlessTheyNameOne) {
  const auto c = parse_case(R"({
    "MSP": {"Empleado": "E001 ", "N_Prestamo": "P-17"},
    "LIB": [{"FECHA": "2023-07-31", "CODIGO": "PRIMA", "VALOR": 200000},
            {"N_PRESTAMO": "P-18", "VALOR": 5},
            {"EMPLEADO": "E002", "N_PRESTAMO": "P-19"}]})");
  ASSERT_EQ(c.ledger.size(), 3u);
  EXPECT_EQ(c.ledger[0].EMPLEADO, "E001 ");
  EXPECT_EQ(c.ledger[0].N_PRESTAMO, "P-17");
  EXPECT_EQ(c.ledger[0].row.FECHA, date(2023, 7, 31));
  EXPECT_EQ(c.ledger[0].row.CODIGO.view(), "PRIMA");
  EXPECT_EQ(c.ledger[0].row.VALOR, 200000);
  EXPECT_EQ(c.ledger[1].EMPLEADO, "E001 ");
  EXPECT_EQ(c.ledger[1].N_PRESTAMO, "P-18");
  EXPECT_EQ(c.ledger[2].EMPLEADO, "E002");
  EXPECT_EQ(c.ledger[2].N_PRESTAMO, "P-19");
}

// The host matches concept codes and loan numbers with trailing blanks
// ignored, and variable names exactly.
TEST(SimulateCase, CodesAreKeyedWithoutTrailingBlanks) {
  const auto c = parse_case(R"({
    "concept_variables": {"I001  ": {"MSP:TAVEK ": "1"}},
    "balances": {"P-17 ": {"K001 ": 800000}}})");
  EXPECT_EQ(c.concept_variables.at("I001").at("MSP:TAVEK "), "1");
  EXPECT_EQ(c.balances.at("P-17").at("K001"), 800000);
}

TEST(SimulateCase, LoadsEverythingOntoTheHost) {
  const auto c = parse_case(R"({
    "CMP": {"Cpto_I": "I001"}, "CPR": {"F_Ini": "2024-03-01", "F_Fin": ""},
    "TNM": {"Dias_P": 15}, "parameters": {"MSP:TpCalcInt": "D"},
    "LIB": [{"VALOR": 1}], "LIB_error": {"error": "failed"}, "stop_answer": "end"})");
  host::MemoryHost memory;
  host::ThreadHost thread;
  c.load_into(memory, thread);
  EXPECT_EQ(thread.CMP.Cpto_I.view(), "I001");
  EXPECT_EQ(thread.CPR.F_Ini, date(2024, 3, 1));
  EXPECT_EQ(thread.CPR.F_Fin, 0);
  EXPECT_EQ(thread.TNM.Dias_P, 15);
  EXPECT_EQ(memory.parameters.at("MSP:TpCalcInt"), "D");
  ASSERT_EQ(memory.ledger.size(), 1u);
  EXPECT_EQ(memory.ledger[0].row.VALOR, 1);
  ASSERT_TRUE(memory.ledger_failure);
  EXPECT_EQ(memory.ledger_failure->error, "failed");
  EXPECT_EQ(memory.ledger_failure->message, "");
  EXPECT_EQ(memory.stop_answer, host::StopAnswer::kEnd);
}

}  // namespace
}  // namespace cases
