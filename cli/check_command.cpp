// SPDX-License-Identifier: Apache-2.0
#include "check_command.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <vector>

#include "cli/exit_status.h"
#include "quoting.h"
#include "sqlhost/database.h"
#include "sqlhost/liquidation.h"
#include "sqlhost/review.h"

namespace cli {

namespace {

// A rule's findings shown before a run: enough to see the problem, not one
// line for every loan of a payroll of thousands.
constexpr std::size_t kShownBeforeRun = 5;

// The severity is left out because run_check already files the finding under "errors" or
// "warnings".
nlohmann::ordered_json as_json(const sqlhost::Finding& f) {
  return {{"rule", f.rule},
          {"table", f.table},
          {"key", f.key},
          {"field", f.field},
          {"message", f.message}};
}

}  // namespace

// Findings are gathered in full before the first is written, so a check that fails midway leaves
// `out` untouched. Counts and skipped loans go to `err`, which keeps the JSON on `out` parseable.
int run_check(const CheckOptions& options, std::ostream& out, std::ostream& err) {
  std::vector<sqlhost::Finding> errors, warnings;
  // The loans the clerk skipped in the period: no fault, but its run books
  // them nothing, which a clerk checking the payroll is told.
  std::vector<std::pair<std::string, std::string>> skipped;
  try {
    const auto db = sqlhost::open_database(options.db);
    sqlhost::check_payroll(
        *db,
        {.period = options.period,
         .trace_requested = options.trace,
         .run_calls = true,
         .db = options.db,
         .threads = sqlhost::liquidation_threads(options.threads)},
        [&](sqlhost::Finding f) {
          (f.severity == sqlhost::Severity::kError ? errors : warnings).push_back(std::move(f));
        });
    // Skips are kept by period, so with no period given there is none to look up. A null reason is
    // stored as an empty string and later printed without parentheses.
    if (!options.period.empty()) {
      const std::array<sqlhost::Value, 1> period{options.period};
      auto rows = db->query(
          "SELECT n_prestamo, motivo FROM prestamo_salto WHERE periodo = $1 ORDER BY n_prestamo",
          period);
      while (rows->next())
        skipped.emplace_back(rows->text(0), rows->is_null(1) ? std::string{} : rows->text(1));
    }
  } catch (const sqlhost::CheckError& e) {
    fmt::print(err, "tavek check: {}\n", e.what());
    return exit_status::kInputRefused;
  } catch (const std::exception& e) {
    fmt::print(err, "tavek check: {}\n", e.what());
    return exit_status::kNothingWritten;
  }
  switch (options.format) {
    case CheckFormat::kText:
      for (const auto* list : {&errors, &warnings})
        for (const auto& f : *list) fmt::print(out, "{}\n", sqlhost::format_finding(f));
      break;
    case CheckFormat::kJson: {
      // Both arrays exist from the start, so a payroll without findings still prints two empty
      // lists.
      nlohmann::ordered_json all{{"errors", nlohmann::json::array()},
                                 {"warnings", nlohmann::json::array()}};
      for (const auto& f : errors) all["errors"].push_back(as_json(f));
      for (const auto& f : warnings) all["warnings"].push_back(as_json(f));
      out << all.dump(2) << '\n';
      break;
    }
  }
  // Flushed before `out` is tested below; otherwise a write that fails late, as on a full disk,
  // would go unnoticed.
  out.flush();
  const auto where = options.period.empty() ? std::string{"the payrolls"}
                                            : fmt::format("period {}", options.period);
  fmt::print(err, "{}: {}, {}\n", where, counted(errors.size(), "error", "errors"),
             counted(warnings.size(), "warning", "warnings"));
  for (const auto& [loan, reason] : skipped)
    fmt::print(err, "  loan {} skipped{}: its run books it no entry\n", loan,
               reason.empty() ? std::string{} : fmt::format(" ({})", reason));
  // A failed write outranks the findings: the caller must not take the status for a report it did
  // not receive.
  if (!out) {
    fmt::print(err, "tavek check: the findings could not be written\n");
    return exit_status::kNothingWritten;
  }
  // Errors outrank warnings: 2 errors and 3 warnings give kCheckErrors.
  if (!errors.empty()) return exit_status::kCheckErrors;
  return warnings.empty() ? exit_status::kOk : exit_status::kCheckWarnings;
}

namespace {

std::string findings_before_run(const std::string& db, const std::string& period,
                                bool trace_requested) {
  std::vector<sqlhost::Finding> shown;
  std::map<std::string, std::size_t> more;  // by rule
  try {
    const auto connection = sqlhost::open_database(db);
    sqlhost::check_payroll(
        *connection, {.period = period, .trace_requested = trace_requested, .run_calls = false},
        [&](sqlhost::Finding f) {
          // Counts the findings of this rule kept so far. With 7 of one rule, the first 5 are kept
          // and `more` ends at 2.
          const auto seen = std::ranges::count(shown, f.rule, &sqlhost::Finding::rule);
          if (static_cast<std::size_t>(seen) < kShownBeforeRun)
            shown.push_back(std::move(f));
          else
            ++more[f.rule];
        });
  } catch (const std::exception&) {
    return {};  // the run says what is wrong with the database or the period
  }
  std::string lines;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    lines += fmt::format("{}\n", sqlhost::format_finding(shown[i]));
    // Relies on a rule's findings being neighbours in `shown`; if they were interleaved, the "more
    // like it" line would come after each stretch of them.
    const bool last_of_rule = i + 1 == shown.size() || shown[i + 1].rule != shown[i].rule;
    if (last_of_rule && more.contains(shown[i].rule))
      lines += fmt::format("  ... and {} more like it ({}; tavek check lists them all)\n",
                           more[shown[i].rule], shown[i].rule);
  }
  return lines;
}

}  // namespace

// std::launch::async matters: a deferred task would never report ready to take_if_ready. The
// strings are moved into the lambda, so the thread owns what it reads.
RunWarnings::RunWarnings(std::string db, std::string period, bool trace_requested)
    : lines_{std::async(std::launch::async,
                        [db = std::move(db), period = std::move(period), trace_requested] {
                          return findings_before_run(db, period, trace_requested);
                        })} {}

std::optional<std::string> RunWarnings::take_if_ready() {
  // valid() is tested first because waiting on a future whose result was taken is undefined. The
  // zero wait polls without blocking.
  if (!lines_.valid() || lines_.wait_for(std::chrono::seconds{0}) != std::future_status::ready)
    return std::nullopt;
  // get() leaves the future invalid, which is what makes the lines available once.
  return lines_.get();
}

std::string RunWarnings::take() { return lines_.valid() ? lines_.get() : std::string{}; }

}  // namespace cli
