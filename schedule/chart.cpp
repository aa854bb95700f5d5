// SPDX-License-Identifier: Apache-2.0
#include "schedule/chart.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "host/text.h"

namespace schedule {

namespace {

// The drawing's size and the plot area inside it, in SVG user units.
constexpr double kWidth = 900, kHeight = 560;
// The plot is 700 wide and 340 high, from y = 70 down to y = 410, as SVG's y grows downwards. The
// bottom margin holds the slanted period labels, the axis title and the legend.
constexpr double kLeft = 100, kRight = kWidth - 100, kTop = 70, kBottom = kHeight - 150;

constexpr std::string_view kInterestColour = "#e07b39";
constexpr std::string_view kCapitalColour = "#3a7dc9";
constexpr std::string_view kSurchargeColour = "#9b59b6";
constexpr std::string_view kBalanceColour = "#2e8b57";

// A whole amount with its thousands grouped as the period's page groups
// them, whatever the reader's locale: by three digits joined by a no-break
// space (U+00A0), "1 250 000", so that a label never breaks inside a
// number and a comma is never taken for a decimal mark.
std::string grouped(double amount) {
  // The sign is decided after rounding, so -0.4 gives "0" and not "-0". For 1250000 a space goes
  // in where 6 and then 3 digits are left.
  const std::string digits = fmt::format("{:.0f}", std::fabs(amount));
  std::string out = amount < 0 && digits != "0" ? "-" : "";
  for (std::size_t n = 0; n < digits.size(); ++n) {
    if (n > 0 && (digits.size() - n) % 3 == 0) out += "\u00a0";
    out += digits[n];
  }
  return out;
}

// A round step for about `ticks` divisions of 0..top: 1, 2 or 5 times a
// power of ten.
double tick_step(double top, int ticks) {
  // Written as a negation so that NaN is caught too; zero has no logarithm to work from.
  if (!(top > 0)) return 1;
  // For a top of 57000 and 5 ticks, raw is 11400 and power 10000; 1 times the power is too small,
  // so the step is 20000.
  const double raw = top / ticks;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0, 10.0})
    if (raw <= m * power) return m * power;
  // Reached only if rounding in the logarithm or the power leaves raw just above ten times the
  // power.
  return 10 * power;
}

// An axis from 0 to a round top at or above `largest`.
struct Scale {
  // The order matters: step is initialised first, and the constructor's body works top out from
  // it.
  double step, top;
  explicit Scale(double largest) : step(tick_step(largest, 5)), top(0) {
    // At least one step, so that y() never divides by zero when the largest value is 0. With 57000
    // and a step of 20000 the top is 60000.
    top = std::max(step, std::ceil(largest / step) * step);
  }
  // An overpaid loan's balance below 0 is drawn on the axis.
  double y(double value) const {
    return kBottom - (kBottom - kTop) * std::clamp(value, 0.0, top) / top;
  }
};

}  // namespace

// Works in two passes over the periods. The first finds the largest amounts, because both scales
// must be known before the axes are drawn; the second draws the bars and gathers the balance
// points. SVG paints in document order, so the grid is appended before the bars and the balance
// line after them, which keeps the line visible where it crosses a bar.
std::string schedule_chart_svg(const Projection& projection) {
  const auto& loan = projection.start.loan.record;
  const auto& periods = projection.periods;
  const std::string title =
      fmt::format("Loan {} of employee {}: repayment schedule", host::trim_right(loan.N_Prestamo),
                  host::trim_right(loan.Empleado));

  // The balance at the start counts towards the scale although the line has no point for it, so
  // the right axis also covers what the loan stood at before its first period.
  double largest_due = 0, largest_balance = std::max(0.0, projection.start.loan.balance);
  bool any_surcharge = false;
  for (const auto& p : periods) {
    largest_due = std::max(largest_due, p.due());
    largest_balance = std::max(largest_balance, p.after.balance);
    any_surcharge = any_surcharge || p.call.surcharge.booked;
  }
  const Scale due_scale{largest_due};
  const Scale balance_scale{largest_balance};

  // The title is escaped because it holds text from the loan's record; it goes in twice, as the
  // document's title and as the visible heading.
  std::string svg = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
      "viewBox=\"0 0 {0} {1}\" font-family=\"sans-serif\" font-size=\"12\">\n"
      "<title>{2}</title>\n"
      "<rect width=\"{0}\" height=\"{1}\" fill=\"white\"/>\n"
      "<text class=\"title\" x=\"{3}\" y=\"30\" text-anchor=\"middle\" font-size=\"18\" "
      "font-weight=\"bold\">{2}</text>\n",
      kWidth, kHeight, host::markup_escaped(title), kWidth / 2);

  // Grid lines and the two amount axes.
  for (double v = 0; v <= due_scale.top + due_scale.step / 2; v += due_scale.step) {
    const double y = due_scale.y(v);
    svg += fmt::format(
        "<line x1=\"{0}\" y1=\"{1:.1f}\" x2=\"{2}\" y2=\"{1:.1f}\" stroke=\"#dddddd\"/>\n"
        "<text class=\"tick-due\" x=\"{3}\" y=\"{4:.1f}\" text-anchor=\"end\">{5}</text>\n",
        kLeft, y, kRight, kLeft - 6, y + 4, grouped(v));
  }
  // The bound lies half a step past the top, so that rounding in the repeated addition cannot lose
  // the last tick. These ticks get no grid lines of their own: the two axes may have different
  // numbers of steps, and the lines belong to the left one.
  for (double v = 0; v <= balance_scale.top + balance_scale.step / 2; v += balance_scale.step) {
    svg += fmt::format("<text class=\"tick-balance\" x=\"{}\" y=\"{:.1f}\" fill=\"{}\">{}</text>\n",
                       kRight + 6, balance_scale.y(v) + 4, kBalanceColour, grouped(v));
  }
  // In the rotated titles the translation stands before the rotation, so the text turns about its
  // own anchor point and not about the drawing's corner.
  svg += fmt::format(
      "<line x1=\"{0}\" y1=\"{1}\" x2=\"{0}\" y2=\"{2}\" stroke=\"black\"/>\n"
      "<line x1=\"{3}\" y1=\"{1}\" x2=\"{3}\" y2=\"{2}\" stroke=\"{4}\"/>\n"
      "<line x1=\"{0}\" y1=\"{2}\" x2=\"{3}\" y2=\"{2}\" stroke=\"black\"/>\n"
      "<text class=\"axis\" transform=\"translate(24 {5}) rotate(-90)\" text-anchor=\"middle\">"
      "Deducted per period (currency units)</text>\n"
      "<text class=\"axis\" transform=\"translate({6} {5}) rotate(90)\" text-anchor=\"middle\" "
      "fill=\"{4}\">Balance after the period (currency units)</text>\n"
      "<text class=\"axis\" x=\"{7}\" y=\"{8}\" text-anchor=\"middle\">Payroll period</text>\n",
      kLeft, kTop, kBottom, kRight, kBalanceColour, (kTop + kBottom) / 2, kWidth - 20,
      (kLeft + kRight) / 2, kHeight - 48);

  // The note takes the place of bars and line only; the axes above and the legend below are drawn
  // all the same.
  if (periods.empty()) {
    svg += fmt::format(
        "<text class=\"note\" x=\"{}\" y=\"{}\" text-anchor=\"middle\">No period to show: the "
        "loan is paid off, or no period was projected</text>\n",
        (kLeft + kRight) / 2, (kTop + kBottom) / 2);
  }

  // One slot per period; a bar fills most of it. Labels are thinned out so
  // that they do not run into each other, the first and last always shown.
  const double slot =
      (kRight - kLeft) / static_cast<double>(std::max<std::size_t>(1, periods.size()));
  const double bar = slot * 0.7;
  // The count divided by 36, rounded up: 36 periods label each one, 37 every second, 100 every
  // third.
  const std::size_t label_every = std::max<std::size_t>(1, (periods.size() + 35) / 36);
  std::string balance_points;
  for (std::size_t n = 0; n < periods.size(); ++n) {
    const auto& p = periods[n];
    const std::string code = host::markup_escaped(host::trim_right(p.period.code));
    const double centre = kLeft + slot * (static_cast<double>(n) + 0.5);
    double stacked = 0;
    // Draws one part of the bar on top of those before it and raises `stacked`, so the order of
    // the calls is the order from the bottom up. An amount that is zero, negative or NaN draws
    // nothing and leaves the stack as it was. On an axis to 60000, interest of 24000 is a
    // rectangle at y = 274, 136 high; capital of 30000 then starts at y = 104 and is 170 high,
    // ending where the interest begins.
    const auto segment = [&](std::string_view series, std::string_view colour, double amount) {
      if (!(amount > 0)) return;
      const double y_top = due_scale.y(stacked + amount), y_low = due_scale.y(stacked);
      svg += fmt::format(
          "<rect class=\"{}\" data-period=\"{}\" x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" "
          "height=\"{:.1f}\" fill=\"{}\"><title>{} {}: {}</title></rect>\n",
          series, code, centre - bar / 2, y_top, bar, y_low - y_top, colour, code, series,
          grouped(amount));
      stacked += amount;
    };
    segment("interest", kInterestColour, p.interest());
    segment("capital", kCapitalColour, p.capital());
    segment("surcharge", kSurchargeColour, p.surcharge());
    // The point sits at the bar's centre but is measured on the balance scale, so its height is
    // not comparable with the bar's.
    balance_points +=
        fmt::format("{}{:.1f},{:.1f}", n > 0 ? " " : "", centre, balance_scale.y(p.after.balance));
    if (n % label_every == 0 || n + 1 == periods.size()) {
      // Anchored at its end and turned by -45 degrees, a code runs down to the left and finishes
      // under its bar.
      svg += fmt::format(
          "<text class=\"period\" transform=\"translate({:.1f} {}) rotate(-45)\" "
          "text-anchor=\"end\" font-size=\"11\">{}</text>\n",
          centre + 4, kBottom + 14, code);
    }
  }
  if (!periods.empty()) {
    svg += fmt::format(
        "<polyline class=\"balance\" points=\"{}\" fill=\"none\" stroke=\"{}\" "
        "stroke-width=\"2.5\"/>\n",
        balance_points, kBalanceColour);
  }

  // The legend, in a row under the axis title.
  struct Key {
    std::string_view label, colour;
    bool line;
  };
  std::vector<Key> keys{{"Interest", kInterestColour, false}, {"Capital", kCapitalColour, false}};
  // Decided by whether a surcharge was booked in some period, not by its amount. It is added
  // before the balance, so the bar keys keep the order of the stack.
  if (any_surcharge) keys.push_back({"Surcharge", kSurchargeColour, false});
  keys.push_back({"Balance", kBalanceColour, true});
  svg += "<g class=\"legend\">\n";
  // Each key takes 110 units and the row is centred under the plot: three keys start at x = 285,
  // four at 230.
  double x = (kLeft + kRight) / 2 - 110.0 * static_cast<double>(keys.size()) / 2;
  const double y = kHeight - 22;
  for (const auto& key : keys) {
    // `y` is the baseline of the label, so both kinds of sample are raised above it to sit level
    // with the letters.
    svg +=
        key.line
            ? fmt::format(
                  "<line x1=\"{0:.1f}\" y1=\"{1}\" x2=\"{2:.1f}\" y2=\"{1}\" stroke=\"{3}\" "
                  "stroke-width=\"2.5\"/>\n",
                  x, y - 4, x + 18, key.colour)
            : fmt::format("<rect x=\"{:.1f}\" y=\"{}\" width=\"18\" height=\"10\" fill=\"{}\"/>\n",
                          x, y - 9, key.colour);
    svg += fmt::format("<text x=\"{:.1f}\" y=\"{}\">{}</text>\n", x + 24, y, key.label);
    x += 110;
  }
  svg += "</g>\n</svg>\n";
  return svg;
}

}  // namespace schedule
