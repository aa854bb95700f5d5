// SPDX-License-Identifier: Apache-2.0
#include "usage.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "commands.h"

namespace cli {
namespace {

// "lqiuidate" has two neighbouring letters swapped, "Init" differs only in case, and "sim" is far
// too short for the slip rule but begins "simulate". An empty text begins every name, yet must
// give no suggestion.
TEST(NearName, OneOrTwoSlipsAwayOrTheStartOfTheName) {
  const std::vector<std::string> names{"simulate", "init", "import", "liquidate"};
  const struct {
    const char* typed;
    const char* near;
  } cases[] = {
      {"liquidat", "liquidate"},
      {"liquidte", "liquidate"},
      {"lqiuidate", "liquidate"},
      {"imprt", "import"},
      {"Init", "init"},
      {"sim", "simulate"},
      {"frobnicate", ""},
      {"x", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(near_name(c.typed, names), c.near) << c.typed;
}

// The real commands on a fresh app. Unknown names are answered from what is registered here,
// without parsing, and the list of commands in a message follows the order of these calls.
struct Program {
  Program() {
    add_simulate(app, run);
    add_init(app, run);
    add_import(app, run);
    add_liquidate(app, run);
  }
  std::string unknown(std::vector<const char*> args) const { return unknown_name(app, args); }
  CLI::App app;
  Runner run;
};

TEST(UnknownName, NamesTheMistypedCommandOrOptionAndTheNearOne) {
  const Program program;
  // A near name replaces the list of commands; the list comes only when nothing is near, as for
  // "frobnicate".
  EXPECT_EQ(program.unknown({"liquidat"}),
            "tavek: there is no command \"liquidat\"; did you mean liquidate?");
  EXPECT_EQ(program.unknown({"frobnicate"}),
            "tavek: there is no command \"frobnicate\"; the commands are simulate, init, import, "
            "liquidate");
  // The "x" after --db is that option's value, so the search goes on past it to --perod. Once a
  // command is known, the message starts with it.
  EXPECT_EQ(program.unknown({"liquidate", "--db", "x", "--perod", "2024-02"}),
            "tavek liquidate: there is no option --perod; did you mean --period?");
  // Only the part before the equals sign is the option's name, so --bd=x is reported as --bd.
  EXPECT_EQ(program.unknown({"import", "--bd=x", "msp", "f.csv"}),
            "tavek import: there is no option --bd; did you mean --db?");
  // What the parser knows: option values that begin with a dash, "-" as a
  // file, --help and --version.
  for (const std::vector<const char*>& args : {
           // The first list spells out its type because the bare braces after it give the compiler
           // nothing to deduce one from.
           std::vector<const char*>{"liquidate", "--db", "x", "--period", "-1", "--dry-run"},
           {"liquidate", "--db=x", "--period=p", "--out", "-", "--format", "CSV"},
           {"simulate", "-"},
           {"import", "--db", "x", "msp", "-"},
           {"liquidate", "--help"},
           {"--version"},
           {},
       })
    EXPECT_EQ(program.unknown(args), "") << args.size();
}

// The parser's findings start as the program's other usage errors do.
TEST(ParseError, NamesTheProgramAndTheCommand) {
  const Program program;
  // Every row gets this same error, so only the arguments decide how the message starts. A command
  // counts even after an option, as in "--version simulate"; "nothing" is no command and leaves
  // the program's name alone.
  const CLI::RequiredError missing{"--period"};
  const struct {
    std::vector<const char*> args;
    const char* message;
  } cases[] = {
      {{"liquidate", "--db", "x"}, "tavek liquidate: --period is required"},
      {{"--version", "simulate"}, "tavek simulate: --period is required"},
      {{"nothing"}, "tavek: --period is required"},
      {{}, "tavek: --period is required"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_error(program.app, c.args, missing), c.message) << c.args.size();
}

TEST(Help, ShowsTheChoicesAsWordsAndNoParserInternals) {
  Program program;
  const auto help = program.app.get_subcommand("liquidate")->help();
  EXPECT_NE(help.find("--format table|csv|json|jsonl"), std::string::npos) << help;
  EXPECT_NE(help.find("--on-ledger-error stop|continue|ask"), std::string::npos) << help;
  // CLI11 prints a mapped choice as word->number and its positive-number check as POSITIVE;
  // neither may reach the user.
  EXPECT_EQ(help.find("->"), std::string::npos) << help;
  EXPECT_EQ(help.find("POSITIVE"), std::string::npos) << help;
  for (const char* command : {"simulate", "init", "import", "liquidate"})
    EXPECT_NE(program.app.get_subcommand(command)->help().find("6  the input was refused"),
              std::string::npos)
        << command;
}

// The underlying values are 0 and 1, which is why the test below tries "0" and "1" as wrong words.
enum class Colour { kRed, kGreen };

TEST(Choice, TakesAWordInAnyCaseAndRefusesEverythingElse) {
  // Each call builds its own app, so no parse sees what an earlier one left.
  const auto parse = [](const std::string& value, Colour& colour) {
    CLI::App app;
    add_choice(app, "--colour", colour, {{"red", Colour::kRed}, {"green", Colour::kGreen}}, "");
    app.parse(std::vector<std::string>{value, "--colour"});  // in reverse, as CLI11 takes them
  };
  Colour colour = Colour::kRed;
  parse("GREEN", colour);
  EXPECT_EQ(colour, Colour::kGreen);
  for (const char* wrong : {"1", "0", "blue", ""}) {
    // Set again for each word, so that the check after the catch shows a refused value left the
    // target alone.
    colour = Colour::kGreen;
    try {
      parse(wrong, colour);
      ADD_FAILURE() << wrong << " was taken";
    } catch (const CLI::ValidationError& e) {
      EXPECT_EQ(std::string{e.what()},
                fmt::format("--colour: \"{}\" is not one of red|green", wrong));
    }
    EXPECT_EQ(colour, Colour::kGreen) << wrong;
  }
}

TEST(Threads, AWholeNumberFromOneUp) {
  auto check = whole_number_from_one();
  // An empty answer means accepted. Leading zeros do no harm in "007", but "000" is still zero;
  // the twenty nines exceed 64 bits.
  for (std::string good : {"1", "8", "100000", "007"}) EXPECT_EQ(check(good), "") << good;
  for (std::string bad : {"0", "000", "-1", "1.5", "abc", "", "99999999999999999999"})
    EXPECT_EQ(check(bad),
              fmt::format("\"{}\" is not a count of threads: give a whole number from 1 up", bad))
        << bad;
}

}  // namespace
}  // namespace cli
