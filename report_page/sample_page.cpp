// SPDX-License-Identifier: Apache-2.0
// tavek_sample_page LOANS FILE [--charts]: writes the page of a made-up
// period of LOANS loans (report_page/sample.h) to FILE, for the browser tests
// and for timing a browser on a large page.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "report_page/page.h"
#include "report_page/sample.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && std::string_view{argv[3]} != "--charts")) {
    std::cerr << "usage: tavek_sample_page LOANS FILE [--charts]\n";
    return 2;
  }
  char* end = nullptr;
  const unsigned long loans = std::strtoul(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0') {
    std::cerr << "tavek_sample_page: LOANS is a whole number, not " << argv[1] << '\n';
    return 2;
  }
  const report_page::SampleOptions options{.loans = loans, .charts = argc == 4};
  std::ofstream out{argv[2], std::ios::binary};
  report_page::write_html(report_page::sample_page(options), out);
  out.close();
  if (!out) {
    std::cerr << "tavek_sample_page: cannot write " << argv[2] << '\n';
    return 1;
  }
  return 0;
}
