// SPDX-License-Identifier: Apache-2.0
// tavek_bench: how close a payroll run comes to the database's floor.
//
// Generates a payroll, then times, each on a fresh copy of it: the run of the
// program (liquidate, entries written) on one thread and on several, and the
// floor loops that do the same database work without the procedure. Then
// measures the peak memory of `tavek liquidate` on a small and a large
// payroll, and on each, once closed, `tavek statement --loan` and `tavek
// report --outstanding`. With --commands, instead: each command a clerk
// runs in a month, against the run. scripts/bench.sh builds and runs it.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

#include "bulk_floor.h"
#include "child_process.h"
#include "close_bench.h"
#include "commands_bench.h"
#include "floor.h"
#include "payroll.h"
#include "review_bench.h"
#include "sqlhost/liquidation.h"

namespace bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// `uri` with its database replaced by `name`.
std::string with_database(const std::string& uri, const std::string& name) {
  const auto authority = uri.find("://") + 3;
  const auto path = uri.find('/', authority);
  const auto query = uri.find('?', authority);
  const auto begin = std::min(path, query);
  const auto end = query == std::string::npos ? uri.size() : query;
  if (begin == std::string::npos) return uri + "/" + name;
  return uri.substr(0, begin) + "/" + name + uri.substr(end);
}

// Databases of the benchmark: a generated payroll kept as it was made, and
// fresh copies of it to measure on.
class Store {
 public:
  Store(fs::path dir, std::optional<std::string> pg) : dir_{std::move(dir)}, pg_{std::move(pg)} {}
  ~Store() {
    if (!pg_) return;
    try {
      for (const auto& name : made_) drop(name);
    } catch (const std::exception& e) {
      fmt::print(stderr, "warning: {}\n", e.what());
    }
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  bool postgres() const { return pg_.has_value(); }

  std::string db(const std::string& name) const {
    return pg_ ? with_database(*pg_, name) : (dir_ / (name + ".db")).string();
  }

  // An empty database.
  std::string create(const std::string& name) {
    if (pg_) {
      drop(name);
      admin()->execute(fmt::format("CREATE DATABASE {}", name));
      made_.push_back(name);
    } else {
      fs::remove(db(name));
      sqlhost::open_database(db(name), sqlhost::OpenMode::kCreate);
    }
    return db(name);
  }

  // A copy of `from` under `name`, as it was made.
  std::string copy(const std::string& from, const std::string& name) {
    if (pg_) {
      drop(name);
      // A template must have no sessions; those of a run just ended may
      // not have left the server yet.
      const std::array<sqlhost::Value, 1> params{from};
      admin()->query(
          "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
          "WHERE datname = $1 AND pid <> pg_backend_pid()",
          params);
      admin()->execute(fmt::format("CREATE DATABASE {} TEMPLATE {}", name, from));
      made_.push_back(name);
    } else {
      fs::copy_file(db(from), db(name), fs::copy_options::overwrite_existing);
    }
    return db(name);
  }

 private:
  std::unique_ptr<sqlhost::Connection> admin() const { return sqlhost::open_database(*pg_); }
  void drop(const std::string& name) {
    // Sessions of a run just ended may not have left the server yet.
    admin()->execute(fmt::format("DROP DATABASE IF EXISTS {} WITH (FORCE)", name));
  }

  fs::path dir_;
  std::optional<std::string> pg_;
  std::vector<std::string> made_;
};

std::vector<StoredEntry> stored_entries(const std::string& db) {
  const auto c = sqlhost::open_database(db);
  std::vector<StoredEntry> entries;
  for (const auto& period : payroll_periods()) {
    const std::array<sqlhost::Value, 1> params{period};
    auto rows = c->query(
        "SELECT periodo, n_prestamo, orden, empleado, concepto, valor FROM liquidacion "
        "WHERE periodo = $1 ORDER BY n_prestamo, orden",
        params);
    while (rows->next())
      entries.push_back({rows->text(0), rows->text(1), rows->integer(2), rows->text(3),
                         rows->text(4), rows->real(5)});
  }
  return entries;
}

// The median of `reps` timings of `body`, each on a fresh copy of `base`.
double median_us(Store& store, const std::string& base, std::size_t loans, int reps,
                 const std::function<void(const std::string& db)>& body) {
  std::vector<double> us;
  for (int r = 0; r < reps; ++r) {
    const auto db = store.copy(base, "tavek_bench_run");
    const auto start = Clock::now();
    body(db);
    us.push_back(seconds_since(start) * 1e6 / static_cast<double>(loans));
  }
  std::ranges::sort(us);
  return us[us.size() / 2];
}

// `tavek liquidate` of every period, each as a child process: their time
// together, and the peak resident memory of the largest.
ChildRun liquidate_as_child(const std::string& tavek, const std::string& db, unsigned threads,
                            const fs::path& dir) {
  ChildRun run;
  for (const auto& period : payroll_periods()) {
    const auto one = run_child(
        {tavek, "liquidate", "--db", db, "--period", period, "--threads", std::to_string(threads),
         "--format", "csv", "--out", (dir / "entries.csv").string()},
        (dir / "liquidate.log").string());
    run.seconds += one.seconds;
    run.peak_kib = std::max(run.peak_kib, one.peak_kib);
  }
  return run;
}

struct Options {
  std::optional<std::string> pg;
  std::size_t loans = 100'000;
  unsigned threads = 8;
  int reps = 3;
  std::vector<std::size_t> memory_loans{100'000, 1'000'000};
  std::string tavek = TAVEK_BINARY;
  std::string dir;
  std::string generate;              // only generate a payroll into this database
  bool review = false;               // only the statement and the outstanding report
  bool commands = false;             // only each command a clerk runs, against the run
  std::vector<std::string> engines;  // of --commands: sqlite, pg or both
};

std::string generate(Store& store, std::size_t loans) {
  const auto name = fmt::format("tavek_bench_{}", loans);
  const auto db = store.create(name);
  const auto start = Clock::now();
  const auto made = generate_payroll(*sqlhost::open_database(db), {.loans = loans});
  fmt::print("payroll of {} loans, {} ledger rows: generated in {:.1f} s\n", made.loans,
             made.ledger_rows, seconds_since(start));
  std::cout.flush();
  return name;
}

// --generate: a payroll in a new SQLite file, or in an empty PostgreSQL
// database (generate_payroll refuses one that holds a payroll). A file that
// exists is refused, whatever it holds: the payroll would go into it.
int generate_only(const Options& o) {
  const bool file = !sqlhost::is_postgres_uri(o.generate);
  if (file && fs::exists(fs::symlink_status(o.generate)))
    throw std::runtime_error(
        fmt::format("{} exists; --generate writes a new database: remove the file or name another",
                    o.generate));
  const auto start = Clock::now();
  GeneratedPayroll made;
  try {
    made = generate_payroll(*sqlhost::open_database(o.generate, sqlhost::OpenMode::kCreate),
                            {.loans = o.loans});
  } catch (...) {
    // Nothing of the payroll was kept; the file made for it goes too.
    if (file) {
      std::error_code ignored;
      for (const auto* suffix : {"", "-wal", "-shm"}) fs::remove(o.generate + suffix, ignored);
    }
    throw;
  }
  fmt::print("wrote a new payroll database {}: {} loans, {} ledger rows, periods {} ({:.1f} s)\n",
             sqlhost::display_name(o.generate), made.loans, made.ledger_rows,
             fmt::join(payroll_periods(), " and "), seconds_since(start));
  return 0;
}

void print_review(const ReviewTiming& r, std::size_t loans) {
  fmt::print("  tavek statement --loan, {:>8} loans: {:6.1f} ms, {:6.1f} MiB (median of 5)\n",
             loans, r.statement.seconds * 1e3, static_cast<double>(r.statement.peak_kib) / 1024);
  fmt::print(
      "  tavek explain --db of the loan in {}, {:>8} loans: {:6.1f} ms, {:6.1f} MiB (median of "
      "5)\n",
      r.explained, loans, r.explain.seconds * 1e3, static_cast<double>(r.explain.peak_kib) / 1024);
  fmt::print(
      "  tavek report --outstanding, {:>8} loans: {:.2f} s, {:6.1f} MiB; the {} balances read "
      "once: {:.2f} s; report / read: {:.2f}\n",
      loans, r.outstanding.seconds, static_cast<double>(r.outstanding.peak_kib) / 1024, r.balances,
      r.balances_seconds, r.outstanding.seconds / r.balances_seconds);
  fmt::print(
      "  its dry runs alone (tavek liquidate --dry-run): {:.2f} s; report / dry runs: {:.2f}\n",
      r.dry_run.seconds, r.outstanding.seconds / r.dry_run.seconds);
  std::cout.flush();
}

// --review: for each of --memory-loans, a payroll liquidated and closed, and
// then the statement and the outstanding report timed on it.
int review_only(const Options& o, Store& store, const fs::path& dir) {
  for (const auto loans : o.memory_loans) {
    const auto db = store.copy(generate(store, loans), "tavek_bench_run");
    const auto close = time_close(db, o.threads);
    fmt::print("  liquidated in {:.1f} s, closed in {:.1f} s\n", close.liquidation_seconds,
               close.close_seconds);
    print_review(time_review(o.tavek, db, loans, dir), loans);
  }
  if (o.dir.empty()) fs::remove_all(dir);
  return 0;
}

// --commands: on a payroll of --loans loans generated for each engine, each
// command a clerk runs, timed once as a child process.
int commands_only(const Options& o, const fs::path& dir) {
  auto engines = o.engines;
  if (engines.empty()) engines.emplace_back(o.pg ? "pg" : "sqlite");
  for (const auto& engine : engines) {
    if (engine == "pg" && !o.pg) throw std::runtime_error("--engines pg needs --pg URI");
    Store store{dir, engine == "pg" ? o.pg : std::nullopt};
    fmt::print("engine: {}; each command once, as a child process\n",
               store.postgres() ? "PostgreSQL" : "SQLite");
    const auto db = store.copy(generate(store, o.loans), "tavek_bench_run");
    const auto empty = store.create("tavek_bench_import");
    print_commands(time_commands(o.tavek, db, empty, o.loans, dir));
    std::cout.flush();
  }
  if (o.dir.empty()) fs::remove_all(dir);
  return 0;
}

int run(const Options& o) {
  if (!o.generate.empty()) return generate_only(o);
  const fs::path dir = o.dir.empty()
                           ? fs::temp_directory_path() / fmt::format("tavek-bench-{}", ::getpid())
                           : fs::path{o.dir};
  fs::create_directories(dir);
  if (o.commands) return commands_only(o, dir);
  Store store{dir, o.pg};
  const auto T = o.threads;
  fmt::print("engine: {}; {} threads of {} cores\n", store.postgres() ? "PostgreSQL" : "SQLite", T,
             std::thread::hardware_concurrency());
  if (o.review) return review_only(o, store, dir);
  const auto base = generate(store, o.loans);

  // The entries the floor writes are those a run wrote.
  const auto reference = store.copy(base, "tavek_bench_run");
  liquidate_payroll(reference, T);
  const auto entries = stored_entries(reference);
  fmt::print("a run gives {} entries\n\n", entries.size());

  const auto floor = [&](FloorMode mode, unsigned threads) {
    return [&, mode, threads](const std::string& db) {
      run_floor({.db = db, .periods = payroll_periods(), .threads = threads, .mode = mode},
                entries);
    };
  };
  const auto payroll_run = [&](unsigned threads, bool plain_driver = false) {
    return [threads, plain_driver](const std::string& db) {
      liquidate_payroll(db, threads, plain_driver);
    };
  };
  // Every figure's timings, taken in rounds (one of each figure a round),
  // so that a change in the machine's load falls on all of them alike.
  struct Variant {
    std::string what;
    unsigned threads;
    int reps;
    std::function<void(const std::string&)> body;
    std::vector<double> us = {};
  };
  const auto best = store.postgres() ? FloorMode::kPipelined : FloorMode::kPrepared;
  const auto best_name = store.postgres() ? "floor: prepared, pipelined" : "floor: prepared, bound";
  const auto bulk_floor = [&](unsigned threads) {
    return [&, threads](const std::string& db) {
      run_bulk_floor({.db = db, .periods = payroll_periods(), .threads = threads}, entries);
    };
  };
  std::vector<Variant> variants{
      {"run (liquidate, entries written)", 1, o.reps, payroll_run(1)},
      {"run (liquidate, entries written)", T, o.reps, payroll_run(T)},
      {best_name, 1, o.reps, floor(best, 1)},
      {best_name, T, o.reps, floor(best, T)},
      {"run, plain driver (no cache, no blocks)", 1, 1, payroll_run(1, /*plain_driver=*/true)},
      {"bulk floor: block reads, bulk load, key only", 1, o.reps, bulk_floor(1)},
      {"bulk floor: block reads, bulk load, key only", T, o.reps, bulk_floor(T)},
  };
  if (store.postgres()) {
    variants.push_back(
        {"floor: prepared, one round trip each", 1, 1, floor(FloorMode::kPrepared, 1)});
    variants.push_back({"floor: statement text", 1, 1, floor(FloorMode::kText, 1)});
  } else {
    variants.push_back(
        {"floor: each statement text prepared afresh", 1, 1, floor(FloorMode::kReprepare, 1)});
  }
  for (int round = 0; round < o.reps; ++round) {
    for (auto& v : variants) {
      if (round >= v.reps) continue;
      v.us.push_back(median_us(store, base, o.loans, 1, v.body));
    }
  }
  fmt::print("  {:<44} {:>3} {:>10}   (median of {}, the slow ones once)\n", "", "thr", "us/loan",
             o.reps);
  // Run and floor timed in the same round met the same load on the machine:
  // their ratio is taken round by round, and the median of those shown.
  const auto paired_ratio = [&](const Variant& run, const Variant& floor_loop) {
    std::vector<double> ratios;
    for (std::size_t r = 0; r < run.us.size() && r < floor_loop.us.size(); ++r)
      ratios.push_back(run.us[r] / floor_loop.us[r]);
    std::ranges::sort(ratios);
    return ratios[ratios.size() / 2];
  };
  const double ratio1 = paired_ratio(variants[0], variants[2]);
  const double ratioT = paired_ratio(variants[1], variants[3]);
  const double bulk1 = paired_ratio(variants[0], variants[5]);
  const double bulkT = paired_ratio(variants[1], variants[6]);
  std::vector<double> median;
  for (auto& v : variants) {
    std::ranges::sort(v.us);
    median.push_back(v.us[v.us.size() / 2]);
    fmt::print("  {:<44} {:>3} {:>10.2f}\n", v.what, v.threads, median.back());
  }
  const double run1 = median[0], plain = median[4], slow = median.back();
  fmt::print("\n  run / bulk floor, 1 thread: {:.2f}   (median of the rounds' ratios)\n", bulk1);
  fmt::print("  run / bulk floor, {} threads: {:.2f}\n", T, bulkT);
  fmt::print("  run, 1 thread: {:.2f} us a loan; {} threads: {:.2f} us a loan\n", median[0], T,
             median[1]);
  fmt::print("  run / floor, 1 thread:   {:.2f}\n", ratio1);
  fmt::print("  run / floor, {} threads:  {:.2f}\n", T, ratioT);
  fmt::print("  run on the plain driver / run, 1 thread: {:.1f}x\n", plain / run1);
  fmt::print("  floor with {} / run, 1 thread: {:.1f}x\n\n",
             store.postgres() ? "statement texts" : "texts prepared afresh", slow / run1);

  // Closing the periods against liquidating them, on a fresh copy each round.
  std::vector<double> close_ratios;
  for (int round = 0; round < o.reps; ++round) {
    const auto timing = time_close(store.copy(base, "tavek_bench_run"), T);
    close_ratios.push_back(timing.close_seconds / timing.liquidation_seconds);
  }
  std::ranges::sort(close_ratios);
  fmt::print("  close / liquidation: {:.2f}   ({} threads liquidating; median of {})\n\n",
             close_ratios[close_ratios.size() / 2], T, o.reps);

  std::vector<ChildRun> peaks;
  std::vector<ChildRun> closes;
  for (const auto loans : o.memory_loans) {
    const auto from = loans == o.loans ? base : generate(store, loans);
    const auto db = store.copy(from, "tavek_bench_run");
    peaks.push_back(liquidate_as_child(o.tavek, db, T, dir));
    fmt::print("  time of the whole run, {:>8} loans, {} threads: {:.2f} s\n", loans, T,
               peaks.back().seconds);
    fmt::print(
        "  peak memory of tavek liquidate, {:>8} loans, {} threads: {:6.1f} MiB ({:.2f} s, "
        "{:.2f} us/loan)\n",
        loans, T, static_cast<double>(peaks.back().peak_kib) / 1024, peaks.back().seconds,
        peaks.back().seconds * 1e6 / static_cast<double>(loans));
    closes.push_back(close_as_child(o.tavek, db, dir));
    fmt::print("  peak memory of tavek close,     {:>8} loans: {:6.1f} MiB ({:.2f} s)\n", loans,
               static_cast<double>(closes.back().peak_kib) / 1024, closes.back().seconds);
    fmt::print("  close / liquidation, {:>8} loans, as commands: {:.2f}\n", loans,
               closes.back().seconds / peaks.back().seconds);
    print_review(time_review(o.tavek, db, loans, dir), loans);
  }
  if (peaks.size() >= 2)
    fmt::print(
        "  peak at {} loans / peak at {}: {:.2f}\n", o.memory_loans.back(), o.memory_loans.front(),
        static_cast<double>(peaks.back().peak_kib) / static_cast<double>(peaks.front().peak_kib));
  if (closes.size() >= 2)
    fmt::print(
        "  close: peak at {} loans / peak at {}: {:.2f}\n", o.memory_loans.back(),
        o.memory_loans.front(),
        static_cast<double>(closes.back().peak_kib) / static_cast<double>(closes.front().peak_kib));
  if (o.dir.empty()) fs::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  bench::Options o;
  CLI::App app{"Times a payroll run against the database's floor"};
  app.add_option("--pg", o.pg, "PostgreSQL URI of a maintenance database (default: SQLite)");
  app.add_option("--loans", o.loans, "loans of the timed payroll");
  app.add_option("--threads", o.threads, "threads of the threaded runs")
      ->check(CLI::PositiveNumber);
  app.add_option("--reps", o.reps, "timings of each figure; the median is shown")
      ->check(CLI::PositiveNumber);
  app.add_option("--memory-loans", o.memory_loans, "payroll sizes whose peak memory is measured")
      ->delimiter(',');
  app.add_option("--tavek", o.tavek, "the tavek program");
  app.add_option("--dir", o.dir, "directory for the SQLite files (default: a temporary one)");
  app.add_option("--generate", o.generate,
                 "only generate a payroll of --loans loans, into this new SQLite file or empty "
                 "PostgreSQL database");
  app.add_flag("--review", o.review,
               "only time tavek statement --loan and tavek report --outstanding, on a payroll "
               "of each --memory-loans size liquidated and closed");
  app.add_flag("--commands", o.commands,
               "only time each command a clerk runs in a month (check, the run and its dry run, "
               "import, entries, reports, the page, journal, close, statement, what is owed) "
               "once on a payroll of --loans loans, against liquidate");
  app.add_option("--engines", o.engines,
                 "with --commands: sqlite, pg or both (default: pg with --pg, else sqlite)")
      ->delimiter(',')
      ->check(CLI::IsMember({"sqlite", "pg"}));
  CLI11_PARSE(app, argc, argv);
  try {
    return bench::run(o);
  } catch (const std::exception& e) {
    fmt::print(stderr, "tavek_bench: {}\n", e.what());
    return 1;
  }
}
