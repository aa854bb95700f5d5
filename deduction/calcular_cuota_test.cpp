// SPDX-License-Identifier: Apache-2.0
// The installment of a loan that has none, through the procedure: the
// intermediate values in the trace, and the loan record stored with it.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "deduction/loan_fixture.h"

namespace deduction::testing {
namespace {

struct InstallmentCase {
  const char* name;
  const char* calendar;
  double I;
  host::Long Per_I, Plazo, Per_Gr_K, Amortizacion;
  double valor;
  // Expected
  double divisor;  // Divisor_I$
  double count;    // n_r_k$ as traced, before 0 becomes 1
  double rate;     // wInt
  double factor;   // wFact
  double cuota;    // MSP:Cuota, stored
};

constexpr auto kLongMax = std::numeric_limits<host::Long>::max();
constexpr auto kLongMin = std::numeric_limits<host::Long>::min();

const InstallmentCase kCases[] = {
    {"level installment", "C", 24, 30, 360, 0, 30, 1e6, 360, 12, 0.02, 0.0945596, 94560},
    {"actual-day year", "J", 24, 30, 360, 0, 30, 1e6, 365, 12, 0.01972603, 0.09440057, 94401},
    {"trailing blank after J", "J ", 24, 30, 360, 0, 30, 1e6, 365, 12, 0.01972603, 0.09440057,
     94401},
    {"lower-case j", "j", 24, 30, 360, 0, 30, 1e6, 360, 12, 0.02, 0.0945596, 94560},
    {"term all grace: one installment", "C", 24, 30, 60, 60, 30, 1e6, 360, 0, 0.02, 1.02, 1020000},
    {"fractional count", "C", 24, 30, 365, 0, 30, 1e6, 360, 365.0 / 30, 0.02, 0.09341215, 93412},
    {"grace longer than the term", "C", 24, 30, 0, 60, 30, 100000, 360, -2, 0.02, -0.4950495,
     -49505},
    // Without interest the value is paid in equal parts.
    {"no interest rate", "C", 0, 30, 360, 0, 30, 1e6, 360, 12, 0, 0.08333333, 83333},
    {"no interest period", "C", 24, 0, 360, 0, 30, 1e6, 360, 12, 0, 0.08333333, 83333},
    // No installment interval: one installment.
    {"no installment interval", "C", 24, 30, 360, 0, 0, 1e6, 360, 0, 0.02, 1.02, 1020000},
    // Held at the largest value the picture shows, and so is the factor.
    {"rate beyond the picture", "C", 1e12, 30, 360, 0, 30, 1e6, 360, 12, 999999.99999999,
     999999.99999999, 1e12},
    // (1.02)^n overflows: the factor tends to the rate, interest only.
    {"count beyond the power", "C", 24, 30, kLongMax, 0, 1, 1e6, 360, kLongMax, 0.02, 0.02, 20000},
    // The difference does not fit a LONG; (1.02)^n underflows to 0.
    {"difference beyond a LONG", "C", 24, 30, kLongMin, kLongMax, 1, 1e6, 360, -4294967295.0, 0.02,
     0, 0},
    // A rate of -200% per period: a base of -1 has no fractional power...
    {"rate with no real power", "C", -2400, 30, 365, 0, 30, 1e6, 360, 365.0 / 30, -2, 0, 0},
    // ... and its 12th power is 1, which makes the factor infinite: held at
    // the largest a DECIMAL(15,8) holds.
    {"power of exactly 1", "C", -2400, 30, 360, 0, 30, 1e6, 360, 12, -2, -9999999.99999999, -1e13},
    // One installment over a very long interval: a tiny count, so a factor of
    // about 2 x 0.02 / ln 1.02 per million days of interval, past what the
    // picture "n15.8" shows but within the seven integer digits of the
    // DECIMAL(15,8) it is stored in. By hand, in REAL as the steps are: with
    // P = 1.02^(1 / 2000000) = 1.0000000099013138, 0.02 x P / (P - 1) is
    // 2019933.98703205..., and 1000000 x 2019933.98703205 rounds to
    // 2019933987032.
    {"one installment over 10^6 days", "C", 24, 30, 1, 0, 1'000'000, 1e6, 360, 1e-6, 0.02,
     1009967.00351603, 1009967003516},
    {"one installment over 2 x 10^6 days", "C", 24, 30, 1, 0, 2'000'000, 1e6, 360, 5e-7, 0.02,
     2019933.98703205, 2019933987032},
    {"one installment over 5 x 10^6 days", "C", 24, 30, 1, 0, 5'000'000, 1e6, 360, 2e-7, 0.02,
     5049834.99420335, 5049834994203},
    // 0.02 x P / (P - 1) is 2168893846.43, past the type: held at its limit.
    {"one installment over the longest interval", "C", 24, 30, 1, 0, kLongMax, 1e6, 360,
     1.0 / kLongMax, 0.02, 9999999.99999999, 1e13},
};

TEST(Installment, ComputedAndStored) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LoanHost h;
    h.trace_on();
    h.MSP.Calendar = c.calendar;
    h.MSP.I = c.I;
    h.MSP.Per_I = c.Per_I;
    h.MSP.Plazo = c.Plazo;
    h.MSP.Per_Gr_K = c.Per_Gr_K;
    h.MSP.Amortizacion = c.Amortizacion;
    h.MSP.Valor = c.valor;
    auto loaded = h.MSP;
    h.call();

    const auto lines = h.trace();
    EXPECT_EQ(traced(lines, " CALENDARIO ", " Divisor_I$ "), c.divisor);
    EXPECT_EQ(traced(lines, " CALENDARIO ", " n_r_k$ "), c.count);
    EXPECT_EQ(traced(lines, " wInt ", " wInt "), c.rate);
    EXPECT_EQ(traced(lines, " wFact ", " wFact "), c.factor);
    EXPECT_EQ(traced(lines, " MSP:Cuota ", " MSP:Cuota "), c.cuota);
    EXPECT_TRUE(all_values_finite(lines));

    // The stored record is the loaded one with its installment, whatever its sign.
    loaded.Cuota = c.cuota;
    EXPECT_EQ(h.memory.stores, std::vector<host::MspRecord>{loaded});
  }
}

TEST(Installment, TraceLinesInFull) {
  LoanHost h;
  h.trace_on();
  h.movement(date(2023, 7, 31), 200000);
  h.call();
  const auto lines = h.trace();
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[2],
            " CALENDARIO C Divisor_I$ 360 MSP:Plazo 360 MSP:Per_Gr_K 0 MSP:Amortizacion 30 "
            "n_r_k$ 12");
  EXPECT_EQ(lines[3], " wInt 0.02 MSP:I 24 MSP:Per_I 30 Divisor_I$ 360");
  EXPECT_EQ(lines[4], " wFact 0.0945596 wInt 0.02 n_r_k$ 12 MSP:Valor 1000000 Vlr_F$ 175729");
  EXPECT_EQ(lines[5],
            " MSP:Cuota 77943 VlrIni$ 824271 MSP:Valor 1000000 Vlr_F$ 175729 wFact 0.0945596");
  ASSERT_EQ(h.memory.stores.size(), 1u);
  EXPECT_EQ(h.memory.stores[0].Cuota, 77943);
}

TEST(Installment, TracingChangesNothing) {
  LoanHost h;
  h.movement(date(2023, 7, 31), 200000);
  h.call();
  EXPECT_TRUE(h.trace().empty());
  ASSERT_EQ(h.memory.stores.size(), 1u);
  EXPECT_EQ(h.memory.stores[0].Cuota, 77943);
}

// With no interest step and the balance set, the capital entry is the installment.
void book_capital_only(LoanHost& h) {
  h.CMP.Cpto_I = "";
  h.memory.balances["P-1"]["K001"] = 1000000;
}

TEST(Installment, ComputedOnceThenUsed) {
  LoanHost h;
  book_capital_only(h);
  h.call();
  ASSERT_EQ(h.memory.stores.size(), 1u);
  EXPECT_EQ(h.memory.stores[0].Cuota, 94560);
  EXPECT_EQ(h.memory.statements.size(), 2u);  // the installment's run and the capital's

  h.thread.MSP = h.memory.stores.back();  // the host positions the stored loan
  h.call();
  EXPECT_EQ(h.memory.stores.size(), 1u);
  EXPECT_EQ(h.memory.statements.size(), 3u);
  EXPECT_EQ(h.entries(), (std::vector<Entry>{{"K001", 94560}, {"K001", 94560}}));
}

TEST(Installment, NotPositiveIsComputedAgainNextCall) {
  LoanHost h;
  book_capital_only(h);
  h.MSP.Plazo = 0;
  h.MSP.Per_Gr_K = 60;
  h.MSP.Valor = 100000;
  h.call();
  h.thread.MSP = h.memory.stores.back();
  h.call();
  ASSERT_EQ(h.memory.stores.size(), 2u);
  EXPECT_EQ(h.memory.stores[0].Cuota, -49505);
  EXPECT_EQ(h.memory.stores[1].Cuota, -49505);
  EXPECT_TRUE(h.entries().empty());
}

}  // namespace
}  // namespace deduction::testing
