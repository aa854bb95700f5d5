// SPDX-License-Identifier: Apache-2.0
#include "schedule_command.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <ostream>
#include <system_error>

#include "cli/exit_status.h"
#include "host/text.h"
#include "memhost/memory_host.h"
#include "output_files.h"
#include "schedule/chart.h"
#include "schedule/render.h"
#include "sqlhost/database.h"
#include "sqlhost/stored_loan.h"

namespace cli {

namespace {

schedule::Period period_of(const sqlhost::StoredPeriod& stored) {
  return {.code = stored.code, .payroll_type = stored.payroll_type, .record = stored.record};
}

// Why the chart may not be written where it is asked for: the database, or
// one of its files, would be replaced by it.
std::string refused_chart(const ScheduleOptions& options) {
  if (options.chart_file.empty() || options.chart_file == "-" ||
      sqlhost::is_postgres_uri(options.db))
    return {};
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const auto file = options.db + suffix;
    if (same_file(options.chart_file, file))
      return fmt::format("--chart {} is {}, the database or one of its files", options.chart_file,
                         file);
  }
  return {};
}

}  // namespace

schedule::LoanCase stored_case(const sqlhost::LoanAhead& ahead) {
  const auto& loan = ahead.loan;
  schedule::LoanCase start{
      .loan = {.record = loan.record, .balance = loan.capital_balance().value_or(0)},
      .loan_class = loan.loan_class,
      .payroll_type = {.code = loan.payroll_type, .record = loan.payroll_type_record}};
  for (const auto& [period, reason] : loan.skipped) start.skipped.insert(period);
  start.settle_in = loan.settle_in;
  return start;
}

schedule::Timeline stored_timeline(const sqlhost::LoanAhead& ahead) {
  schedule::Timeline timeline;
  for (const auto& period : ahead.upcoming) timeline.upcoming.push_back(period_of(period));
  for (const auto& period : ahead.existing) timeline.existing.push_back(period_of(period));
  return timeline;
}

schedule::Projection project_stored_loan(const sqlhost::LoanAhead& ahead,
                                         const schedule::Horizon& horizon) {
  host::MemoryHost memory;
  ahead.loan.load_into(memory);
  return schedule::project(memory, stored_case(ahead), stored_timeline(ahead), horizon);
}

void write_chart(const std::string& path, const schedule::Projection& projection,
                 std::ostream& out) {
  // A new chart is its owner's alone, as the page is: it names the loan and
  // its balances. A chart drawn again keeps the permissions given it.
  OutputFile chart{path, out, path == "-" ? 0600 : regular_file_mode(path).value_or(0600)};
  chart.stream() << schedule::schedule_chart_svg(projection);
  chart.finish();
}

void write_schedule(std::ostream& out, const schedule::Projection& projection,
                    const std::string& format) {
  // Any name other than csv and json gives the table; it is the parser's check that refuses
  // unknown formats.
  if (format == "csv")
    schedule::write_csv(out, projection);
  else if (format == "json")
    schedule::write_json(out, projection);
  else
    schedule::write_table(out, projection);
}

namespace {

// Tries `operation` on the loan of `ahead`, as the loan command would
// leave it, in memory only: a payment lowers the balance and keeps the
// installment (shorter-term), a skip or a settlement marks its period, a
// rate or an installment replaces the loan's. Returns why it cannot be
// tried; empty when it was.
std::string try_operation(sqlhost::LoanAhead& ahead, const std::string& operation) {
  const auto equals = operation.find('=');
  const auto what = operation.substr(0, equals);
  const auto value = equals == std::string::npos ? std::string{} : operation.substr(equals + 1);
  if (equals == std::string::npos || value.empty())
    return fmt::format(
        "--what-if {:?} is not NAME=VALUE (pay=, skip=, settle=, rate=, "
        "installment=)",
        operation);
  if (what == "skip") {
    ahead.loan.skipped.emplace(value, "");
    return {};
  }
  if (what == "settle") {
    ahead.loan.settle_in = value;
    return {};
  }
  double number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc{} || end != value.data() + value.size() || !std::isfinite(number))
    return fmt::format("--what-if {}: {:?} is not a number", what, value);
  auto& loan = ahead.loan;
  if (what == "pay") {
    const std::string capital{host::trim_right(loan.loan_class.Cpto_K)};
    const double balance = loan.capital_balance().value_or(0);
    if (!(number > 0) || number > balance)
      return fmt::format("--what-if pay={}: a payment is above 0 and at most the balance, {:.2f}",
                         value, balance);
    loan.balances[capital] = number == balance ? 0.0 : balance - number;
  } else if (what == "rate") {
    if (number < 0) return fmt::format("--what-if rate={}: a rate is 0 or above", value);
    loan.record.I = number;
  } else if (what == "installment") {
    if (!(number > 0))
      return fmt::format("--what-if installment={}: an installment is above 0", value);
    loan.record.Cuota = number;
  } else {
    return fmt::format("--what-if {:?}: what is tried is pay, skip, settle, rate or installment",
                       what);
  }
  return {};
}

}  // namespace

int run_schedule(const ScheduleOptions& options, std::ostream& out, std::ostream& err) {
  const auto report = [&](std::string_view message, int status) {
    err << "tavek schedule: " << message << '\n';
    return status;
  };
  if (options.chart_file == "-" && !options.format.empty())
    return report(
        "--chart - and the schedule would both go to standard output: give the chart a "
        "file, or leave out --format",
        exit_status::kInputRefused);
  if (const auto refusal = refused_chart(options); !refusal.empty())
    return report(refusal, exit_status::kInputRefused);

  sqlhost::LoanAhead ahead;
  try {
    ahead = sqlhost::read_loan_ahead(options.db, options.loan, options.period);
  } catch (const sqlhost::LoanReadError& e) {
    return report(e.what(), exit_status::kInputRefused);
  } catch (const sqlhost::DbError& e) {
    return report(fmt::format("{}: {}", sqlhost::display_name(options.db), e.what()),
                  exit_status::kNothingWritten);
  }
  const auto& loan = ahead.loan;

  // The run reads a balance that is not stored as 0: the loan would seem
  // paid off, or owe nothing, when its balance is only missing. A clerk
  // wants to hear that, not a schedule of zeros.
  const auto capital_concept = host::trim_right(loan.loan_class.Cpto_K);
  if (!capital_concept.empty() && !loan.capital_balance()) {
    return report(
        fmt::format("loan {} has no balance on its capital concept {} (no row in table saldo): "
                    "the run reads it as 0, so there is nothing to project; store its balance "
                    "first",
                    options.loan, capital_concept),
        exit_status::kInputRefused);
  }

  for (const auto& operation : options.what_if) {
    if (const auto refusal = try_operation(ahead, operation); !refusal.empty())
      return report(refusal, exit_status::kInputRefused);
  }

  // Neither limit given: the whole schedule, until the loan is paid.
  const bool until_paid = options.until_paid || !options.periods;
  const schedule::Horizon horizon{.periods = options.periods.value_or(schedule::kUntilPaidLimit),
                                  .until_paid = until_paid};

  schedule::Projection projection;
  try {
    projection = project_stored_loan(ahead, horizon);
  } catch (const std::exception& e) {
    return report(fmt::format("loan {}: the schedule cannot be made: {}", options.loan, e.what()),
                  exit_status::kInputRefused);
  }
  if (!options.chart_file.empty()) {
    try {
      write_chart(options.chart_file, projection, out);
    } catch (const OutputError& e) {
      return report(fmt::format("the chart cannot be written: {}", e.what()),
                    exit_status::kNothingWritten);
    }
  }
  if (projection.periods.empty() && projection.paid_off) {
    err << (capital_concept.empty()
                ? fmt::format("note: loan {} has no capital concept, so no balance to pay off: "
                              "give --periods to see what it deducts\n",
                              options.loan)
                : fmt::format("note: loan {} is paid off already (its balance on {} is {}): no "
                              "period deducts anything\n",
                              options.loan, capital_concept, projection.start.loan.balance));
  }
  // A schedule cut short is still every period the loan can have, so it is
  // shown and the status is 0; the note says where and why it stopped.
  if (!projection.stopped_early.empty())
    err << fmt::format("note: loan {}: {}\n", options.loan, projection.stopped_early);
  if (options.chart_file == "-") return exit_status::kOk;  // the chart alone on standard output
  // Nothing was written anywhere: a schedule that is lost is a run that failed.
  if (const auto failure = write_to_output(
          out, "the schedule",
          [&](std::ostream& to) { write_schedule(to, projection, options.format); });
      !failure.empty())
    return report(failure, exit_status::kNothingWritten);
  return exit_status::kOk;
}

}  // namespace cli
