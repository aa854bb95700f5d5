// SPDX-License-Identifier: Apache-2.0
// Made-up periods for trying the page: any number of loans, over a few
// classes, each with the interest, capital and surcharge entries of its
// class; a loan in seven carries an explanation, and the first ones have
// names made to break a page that would let them become markup.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>

#include "report_page/page.h"

namespace report_page {

// The employee of the first loan and the name of the first class: text that
// would be markup and script if a page took it as such.
inline constexpr const char* kHostileEmployee = "<b>E&\"1'</b>";
inline constexpr const char* kHostileClassName = "</script><script>document.title='x'</script>";

struct SampleOptions {
  std::size_t loans = 36;
  // Give the loans with an explanation a small chart too; that of the
  // eighth loan is no image.
  bool charts = false;
};

Page sample_page(const SampleOptions& options);

}  // namespace report_page
