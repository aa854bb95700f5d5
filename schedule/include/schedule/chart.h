// SPDX-License-Identifier: Apache-2.0
// A projection drawn as an SVG chart that reads on its own: for each period
// a stacked bar of what it deducts (interest at the bottom, capital on it,
// surcharge on top when the loan bears one), measured on the left axis, and
// the balance on the capital concept after each period as a line, measured
// on the right axis; a title naming the loan, the period codes under the
// bars, axis titles with their units and a legend.
//
// The SVG is plain text with no scripts, styles sheets, fonts or images
// from outside, so it opens the same in a browser, an editor or a report.
// Its elements carry classes a reader can find them by: each bar segment a
// <rect class="interest|capital|surcharge"> with a data-period attribute
// holding its period's code, the balance line a <polyline class="balance">
// with one point per period, each period label a <text class="period">.
//
// Thread-safety: pure functions.
#pragma once

#include <string>

#include "schedule/projection.h"

namespace schedule {

// The chart of `projection`, a complete SVG document. A projection with no
// period gives the frame, the title and a note that there is nothing to
// show. Amounts in the chart are the projection's, rounded to whole units
// only on the axes' labels.
std::string schedule_chart_svg(const Projection& projection);

}  // namespace schedule
