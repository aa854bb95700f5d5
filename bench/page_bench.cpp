// SPDX-License-Identifier: Apache-2.0
// The period's page at 10 000 loans (report_page/page.h): the time to
// write it and its size, with no loan's details, with an explanation and a
// small chart for one loan in seven held on the page (report_page/sample.h),
// and with every loan's row made as the page comes to it, as `tavek report
// --html` makes the details. The page goes to a stream that only counts its
// bytes. scripts/page_bench.sh runs it, measures the peak memory of `tavek
// report --html` at a large --details, and times a browser opening the page.
#include <benchmark/benchmark.h>

#include <ostream>
#include <streambuf>
#include <string>

#include "report_page/page.h"
#include "report_page/sample.h"

namespace {

// A stream's buffer that keeps nothing and counts what it is given.
class Counting : public std::streambuf {
 public:
  std::size_t bytes = 0;

 protected:
  int_type overflow(int_type c) override {
    ++bytes;
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char*, std::streamsize size) override {
    bytes += static_cast<std::size_t>(size);
    return size;
  }
};

void write_page(benchmark::State& state, const report_page::Page& page,
                const report_page::RowOf& rows) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    Counting counted;
    std::ostream out{&counted};
    report_page::write_html(page, out, rows);
    bytes = counted.bytes;
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["bytes_per_loan"] =
      static_cast<double>(bytes) / static_cast<double>(page.loans.size());
  state.counters["loans_per_s"] = benchmark::Counter(static_cast<double>(page.loans.size()),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

report_page::Page sample(const benchmark::State& state, bool charts) {
  return report_page::sample_page(
      {.loans = static_cast<std::size_t>(state.range(0)), .charts = charts});
}

void RenderLoansOnly(benchmark::State& state) { write_page(state, sample(state, false), {}); }
void RenderWithDetails(benchmark::State& state) { write_page(state, sample(state, true), {}); }

// Every loan's row made as the page is written, each with an explanation
// and a small chart (those of the sample's first loan): the page holds
// none of them.
void RenderRowsAsWritten(benchmark::State& state) {
  const auto page = sample(state, false);
  const auto detailed = report_page::sample_page({.loans = 7, .charts = true});
  write_page(state, page, [&](std::size_t index) {
    auto loan = page.loans[index];
    loan.explanation = detailed.loans[0].explanation;
    loan.chart_svg = detailed.loans[0].chart_svg;
    return report_page::LoanRow{loan};
  });
}

BENCHMARK(RenderLoansOnly)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(RenderWithDetails)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(RenderRowsAsWritten)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
