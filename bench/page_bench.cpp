// The period's page at 10 000 loans (report_page/page.h): the time to
// render it and its size, with no loan's details, and with an explanation
// and a small chart for one loan in seven (report_page/sample.h).
// scripts/page_bench.sh runs it, and times a browser opening the page.
#include <benchmark/benchmark.h>

#include <string>

#include "report_page/page.h"
#include "report_page/sample.h"

namespace {

void render_page(benchmark::State& state, bool details) {
  const auto page = report_page::sample_page(
      {.loans = static_cast<std::size_t>(state.range(0)), .charts = details});
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string html = report_page::render_html(page);
    bytes = html.size();
    benchmark::DoNotOptimize(html.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["bytes_per_loan"] =
      static_cast<double>(bytes) / static_cast<double>(state.range(0));
  state.counters["loans_per_s"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

void RenderLoansOnly(benchmark::State& state) { render_page(state, false); }
void RenderWithDetails(benchmark::State& state) { render_page(state, true); }

BENCHMARK(RenderLoansOnly)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(RenderWithDetails)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
