// SPDX-License-Identifier: Apache-2.0
#include "outstanding_command.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <nlohmann/json.hpp>
#include <ostream>

#include "cli/exit_status.h"
#include "host/text.h"
#include "output_files.h"
#include "quoting.h"
#include "sqlhost/database.h"
#include "sqlhost/liquidation.h"

namespace cli {

namespace {

// Prints loans and their sums by class and overall, as a table, CSV or JSON. run_outstanding()
// drives a Writer through begin(), one loan() per loan read, then end(); the order matters because
// loan() feeds, through add(), the sums that end() prints. A loan without a pay-off marks its
// group as unknown, and the closing rows then leave interest and pay-off blank, or null in JSON.
// The text collects in a spool and is copied to `out` last; a failure becomes a message on `err`
// and an exit status.
void add(OutstandingTotal& total, const sqlhost::OutstandingLoan& loan) {
  ++total.loans;
  total.balance += loan.balance;
  if (loan.interest) total.interest += *loan.interest;
  if (loan.payoff) total.payoff += *loan.payoff;
  // Pay-offs of 100 and none leave payoff at 100 and unknown at 1: the partial sum stays in the
  // struct, so readers must test `unknown` before using it.
  if (!loan.payoff) ++total.unknown;
}

// A JSON text on one line; a text that is not UTF-8 shows U+FFFD.
std::string json_line(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Interest and pay-off start as null and are filled in when no loan is unknown. Naming them up
// front fixes the key order, since ordered_json keeps the order of insertion.
nlohmann::ordered_json total_json(const OutstandingTotal& t) {
  nlohmann::ordered_json total{
      {"loans", t.loans}, {"balance", t.balance}, {"interest", nullptr}, {"payoff", nullptr}};
  if (t.unknown == 0) {
    total["interest"] = t.interest;
    total["payoff"] = t.payoff;
  }
  return total;
}

// Loans are written as they come and just the sums are kept, so its maps grow with the classes,
// not the loans. The stream and the options are held by reference and must outlive it.
class Writer {
 public:
  Writer(std::ostream& out, const OutstandingReportOptions& options)
      : out_{out}, options_{options} {}

  void begin() {
    switch (options_.format) {
      case ReportFormat::kTable:
        table_line("N_PRESTAMO", "EMPLEADO", "CLASE", "BALANCE", "INSTALLMENT", "N", "LEFT",
                   "NEXT DUE", "PERIOD", "PAYOFF");
        break;
      case ReportFormat::kCsv:
        out_ << "n_prestamo,empleado,clase,tipo_nomina,loans,balance,installment,installments,"
                "deducted,left,next_due,periodo,interest,payoff\n";
        break;
      case ReportFormat::kJson:
        out_ << "{\"as_of\": "
             << json_line(options_.as_of.empty() ? nlohmann::ordered_json{}
                                                 : nlohmann::ordered_json(options_.as_of))
             << ",\n\"loans\": [";
        break;
    }
  }

  void loan(const sqlhost::OutstandingLoan& l) {
    // Both sums come before the row, because the JSON branch reads all_.loans to place its comma.
    // A class seen for the first time starts from a zeroed total. Nothing here locks, so calls
    // must not overlap.
    add(by_class_[l.loan_class], l);
    add(all_, l);
    switch (options_.format) {
      case ReportFormat::kTable:
        table_line(one_line(l.loan), one_line(l.employee), one_line(l.loan_class),
                   amount(l.balance), amount(l.installment),
                   fmt::format("{} of {}", l.deducted, l.installments), fmt::format("{}", l.left),
                   host::iso_date_or_blank(l.next_due), one_line(l.period),
                   l.payoff ? amount(*l.payoff) : "");
        break;
      case ReportFormat::kCsv:
        // The fixed 1 fills the loans column, which holds a count in the total rows. Amounts print
        // in full with `{}`; options_.decimals is for the table.
        out_ << fmt::format("{},{},{},{},1,{},{},{},{},{},{},{},{},{}\n", csv_field(l.loan),
                            csv_field(l.employee), csv_field(l.loan_class),
                            csv_field(l.payroll_type), l.balance, l.installment, l.installments,
                            l.deducted, l.left, host::iso_date_or_blank(l.next_due),
                            csv_field(l.period), l.interest ? fmt::format("{}", *l.interest) : "",
                            l.payoff ? fmt::format("{}", *l.payoff) : "");
        break;
      case ReportFormat::kJson: {
        nlohmann::ordered_json row{{"n_prestamo", l.loan},
                                   {"empleado", l.employee},
                                   {"clase", l.loan_class},
                                   {"tipo_nomina", l.payroll_type},
                                   {"balance", l.balance},
                                   {"installment", l.installment},
                                   {"installments", l.installments},
                                   {"deducted", l.deducted},
                                   {"left", l.left},
                                   {"next_due", nullptr},
                                   {"periodo", nullptr},
                                   {"interest", nullptr},
                                   {"payoff", nullptr}};
        if (l.next_due != 0) row["next_due"] = host::iso_date_or_blank(l.next_due);
        if (!l.period.empty()) row["periodo"] = l.period;
        if (l.interest) row["interest"] = *l.interest;
        if (l.payoff) row["payoff"] = *l.payoff;
        // The separator goes before a row because the last loan is not known while it is written:
        // loan 1 gets a newline, loan 2 a comma and a newline. Without loans the array closes
        // empty.
        out_ << (all_.loans == 1 ? "\n" : ",\n") << json_line(row);
        break;
      }
    }
  }

  void end() {
    switch (options_.format) {
      case ReportFormat::kTable:
        // A std::map keeps the classes in order of their code, whatever order the loans came in.
        for (const auto& [code, t] : by_class_)
          table_line(fmt::format("TOTAL {}", one_line(code)), fmt::format("{} loans", t.loans), "",
                     amount(t.balance), "", "", "", "", "", payoff(t));
        table_line("TOTAL", fmt::format("{} loans", all_.loans), "", amount(all_.balance), "", "",
                   "", "", "", payoff(all_));
        break;
      case ReportFormat::kCsv:
        // A total row has no loan number: no loan's is empty. The overall
        // one has no class either.
        for (const auto& [code, t] : by_class_) csv_total(code, t);
        csv_total("", all_);
        break;
      case ReportFormat::kJson: {
        auto classes = nlohmann::ordered_json::array();
        for (const auto& [code, t] : by_class_) {
          auto row = total_json(t);
          classes.push_back(nlohmann::ordered_json{{"clase", code}});
          classes.back().update(row);
        }
        out_ << "\n],\n\"classes\": " << json_line(classes)
             << ",\n\"total\": " << json_line(total_json(all_)) << "}\n";
        break;
      }
    }
  }

 private:
  std::string amount(double value) const {
    return fmt::format("{:.{}f}", value, options_.decimals);
  }
  // The widths are minimums: a longer value is not cut but pushes the rest of its line right. The
  // views may point at the caller's temporaries, which last until the call returns.
  void table_line(std::string_view loan, std::string_view employee, std::string_view loan_class,
                  std::string_view balance, std::string_view installment, std::string_view n,
                  std::string_view left, std::string_view due, std::string_view period,
                  std::string_view payoff) {
    out_ << fmt::format("{:<20} {:<20} {:<6} {:>16} {:>14} {:>9} {:>5} {:<10} {:<12} {:>16}\n",
                        loan, employee, loan_class, balance, installment, n, left, due, period,
                        payoff);
  }
  std::string payoff(const OutstandingTotal& t) const {
    return t.unknown == 0 ? amount(t.payoff) : std::string{};
  }
  void csv_total(std::string_view code, const OutstandingTotal& t) {
    const auto known = [&](double value) {
      return t.unknown == 0 ? fmt::format("{}", value) : std::string{};
    };
    // Fourteen fields, as in the header: class is the 3rd, loans the 5th, balance the 6th,
    // interest and pay-off the 13th and 14th. The header, the row in loan() and this string must
    // change together.
    out_ << fmt::format(",,{},,{},{},,,,,,,{},{}\n", csv_field(code), t.loans, t.balance,
                        known(t.interest), known(t.payoff));
  }

  std::ostream& out_;
  const OutstandingReportOptions& options_;
  std::map<std::string, OutstandingTotal> by_class_;
  OutstandingTotal all_;
};

}  // namespace

int run_outstanding(const OutstandingReportOptions& options, std::ostream& out, std::ostream& err) {
  const auto report = [&](std::string_view message, int status) {
    fmt::print(err, "tavek report: {}\n", message);
    return status;
  };
  try {
    // The report waits in a spool until the last loan is read: a run that
    // fails shows nothing, and memory stays flat whatever the payroll.
    Spool spool{"the report"};
    Writer writer{spool.stream(), options};
    writer.begin();
    sqlhost::OutstandingOptions read{
        .db = options.db,
        .as_of = options.as_of.empty() ? std::nullopt : std::optional{options.as_of},
        .threads = options.threads};
    // An exception while loans are read skips end() and the copy below, so `out` receives no
    // half-finished report.
    sqlhost::for_each_outstanding(read, [&](const sqlhost::OutstandingLoan& l) { writer.loan(l); });
    writer.end();
    // Flushing first brings out write errors that buffered text would hide until after the copy.
    if (!spool.stream().flush())
      return report("the report cannot be written: its spool file could not be written",
                    exit_status::kNothingWritten);
    if (const auto failure = spool.copy_to(out, "standard output"); !failure.empty())
      return report(failure, exit_status::kNothingWritten);
  } catch (const sqlhost::OutstandingRefused& e) {
    // A refusal over the period's state gets its own status, so scripts can tell it from bad
    // input.
    return report(e.what(),
                  e.period_state() ? exit_status::kPeriodState : exit_status::kInputRefused);
  } catch (const OutputError& e) {
    return report(e.what(), exit_status::kNothingWritten);
  } catch (const std::exception& e) {
    return report(fmt::format("{}: {}", sqlhost::display_name(options.db), e.what()),
                  exit_status::kNothingWritten);
  }
  return exit_status::kOk;
}

}  // namespace cli
