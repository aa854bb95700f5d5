// SPDX-License-Identifier: Apache-2.0
#include "output_files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

namespace cli {
namespace {

namespace fs = std::filesystem;

// The files of `dir` whose names start with `prefix`.
int files_named(const fs::path& dir, const std::string& prefix) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator{dir})
    if (entry.path().filename().string().starts_with(prefix)) ++count;
  return count;
}

// Any command that stages a file (a page, a chart, entries) leaves no
// staging file when it is interrupted, whether or not it writes to the
// database; the interrupt still ends it by its signal.
TEST(StagedFile, AnInterruptWhileItIsWrittenRemovesItAndEndsTheProgram) {
  const fs::path dir = fs::temp_directory_path() / ("tavek-staged-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(number);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      StagedFile file{(dir / "page.html").string(), 0600};
      file.stream() << "<!DOCTYPE html>";
      std::raise(number);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), number);
    EXPECT_EQ(files_named(dir, ".page.html.tavek-"), 0);
    EXPECT_FALSE(fs::exists(dir / "page.html"));
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace cli
