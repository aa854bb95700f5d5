#include "check_command.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "commands.h"
#include "exit_status.h"
#include "quoting.h"
#include "sqlhost/database.h"
#include "sqlhost/review.h"
#include "usage.h"

namespace cli {

namespace {

// A rule's findings shown before a run: enough to see the problem, not one
// line for every loan of a payroll of thousands.
constexpr std::size_t kShownBeforeRun = 5;

nlohmann::ordered_json as_json(const sqlhost::Finding& f) {
  return {{"rule", f.rule},
          {"table", f.table},
          {"key", f.key},
          {"field", f.field},
          {"message", f.message}};
}

}  // namespace

int run_check(const CheckOptions& options, std::ostream& out, std::ostream& err) {
  std::vector<sqlhost::Finding> errors, warnings;
  try {
    const auto db = sqlhost::open_database(options.db);
    sqlhost::check_payroll(
        *db, {.period = options.period, .trace_requested = options.trace, .run_calls = true},
        [&](sqlhost::Finding f) {
          (f.severity == sqlhost::Severity::kError ? errors : warnings).push_back(std::move(f));
        });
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
      nlohmann::ordered_json all{{"errors", nlohmann::json::array()},
                                 {"warnings", nlohmann::json::array()}};
      for (const auto& f : errors) all["errors"].push_back(as_json(f));
      for (const auto& f : warnings) all["warnings"].push_back(as_json(f));
      out << all.dump(2) << '\n';
      break;
    }
  }
  out.flush();
  const auto where = options.period.empty() ? std::string{"the payrolls"}
                                            : fmt::format("period {}", options.period);
  fmt::print(err, "{}: {}, {}\n", where, counted(errors.size(), "error", "errors"),
             counted(warnings.size(), "warning", "warnings"));
  if (!out) {
    fmt::print(err, "tavek check: the findings could not be written\n");
    return exit_status::kNothingWritten;
  }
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
    const bool last_of_rule = i + 1 == shown.size() || shown[i + 1].rule != shown[i].rule;
    if (last_of_rule && more.contains(shown[i].rule))
      lines += fmt::format("  ... and {} more like it ({}; tavek check lists them all)\n",
                           more[shown[i].rule], shown[i].rule);
  }
  return lines;
}

}  // namespace

RunWarnings::RunWarnings(std::string db, std::string period, bool trace_requested)
    : lines_{std::async(std::launch::async,
                        [db = std::move(db), period = std::move(period), trace_requested] {
                          return findings_before_run(db, period, trace_requested);
                        })} {}

std::optional<std::string> RunWarnings::take_if_ready() {
  if (!lines_.valid() || lines_.wait_for(std::chrono::seconds{0}) != std::future_status::ready)
    return std::nullopt;
  return lines_.get();
}

std::string RunWarnings::take() { return lines_.valid() ? lines_.get() : std::string{}; }

void add_check(CLI::App& app, Runner& run) {
  auto o = std::make_shared<CheckOptions>();
  auto* command = app.add_subcommand(
      "check", "Look at a payroll before its run: settings and loans that are wrong or suspicious");
  command->add_option("--db", o->db, "SQLite file or PostgreSQL URI")->required();
  command->add_option("--period", o->period,
                      "the period (CPR) whose payroll to look at, each loan's call run as the "
                      "period's run would, writing nothing (default: every payroll, rows only)");
  command->add_flag("--trace", o->trace, "the run will keep a trace: say when no loan is traced");
  add_choice(*command, "--format", o->format,
             {{"text", CheckFormat::kText}, {"json", CheckFormat::kJson}},
             "findings as text, one line each (the default), or json");
  std::string rules;
  for (const auto& rule : sqlhost::check_rules())
    rules += fmt::format("  {:<29} {}\n", rule.name, rule.what);
  command->footer(fmt::format(
      "Each finding is one line: error or warning, the table, the row's key, the field, and "
      "what the run will make of it; errors first. Nothing is written. The rules:\n{}\n"
      "Nothing found is status {}; a period that does not exist, {}.\n{}\n",
      rules, exit_status::kOk, exit_status::kInputRefused, exit_status::kHelp));
  command->callback([&run, o] { run = [o] { return run_check(*o, std::cout, std::cerr); }; });
}

}  // namespace cli
