// SPDX-License-Identifier: Apache-2.0
// The files a payroll run writes besides the books: its entries and its
// trace.
//
// A regular file is written under a name of its own in the directory of the
// name asked for (a staging file, created with O_EXCL so that no link planted
// there is followed, and readable only as the caller says), and takes that
// name only when the caller keeps it, once the run has committed. A run that
// fails, is refused or is interrupted by SIGINT, SIGTERM or SIGHUP leaves
// whatever was at that name before, and no staging file; only SIGKILL or a
// crash of the machine can leave one behind (named ".NAME.tavek-XXXXXX").
//
// Interrupts: while they are held (HeldInterrupts: from just before the
// commit until the outputs are in place), a SIGINT, SIGTERM or SIGHUP waits,
// and ends the program as it would have once they are let go; meanwhile it
// cuts short only what waits on a reader (entries copied to a pipe, a FIFO
// that nobody opens), which then fails with EINTR. Otherwise it removes the
// staging files there are and then ends the program.
//
// Thread-safety: the objects belong to the thread that made them; the
// interrupt handler may run on any thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

// An output that cannot be made or written; the message names the file and
// the reason, error() is the errno of it.
class OutputError : public std::runtime_error {
 public:
  OutputError(const std::string& message, int error) : std::runtime_error{message}, error_{error} {}
  int error() const { return error_; }

 private:
  int error_;
};

// Whether `a` and `b` name one file: the same device and inode where both
// exist, the same path with its links resolved otherwise (a file that is
// still to be made, such as a database's -wal).
bool same_file(const std::string& a, const std::string& b);

// The permissions of the regular file that `path` leads to; nullopt when
// there is none.
std::optional<mode_t> regular_file_mode(const std::string& path);

// Whether `path` leads to something that is written through rather than
// replaced: a device, a pipe or a socket.
bool written_through(const std::string& path);

// An open file descriptor, closed with its owner.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_{fd} {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_{std::exchange(other.fd_, -1)} {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  // Closes the descriptor; errno of a close that failed, or 0.
  int reset();

 private:
  int fd_ = -1;
};

// A stream onto a file descriptor, buffered. The first write that fails ends
// writing: the stream goes bad and error() keeps the reason.
class FdStream : public std::ostream {
 public:
  explicit FdStream(int fd);
  // errno of the first write that failed, or 0.
  int error() const { return buffer_.error; }
  // Writes out what is buffered; false once a write has failed.
  bool drain() { return buffer_.drain(); }

 private:
  struct Buffer final : std::streambuf {
    explicit Buffer(int descriptor);
    bool drain();
    int_type overflow(int_type c) override;
    int sync() override { return drain() ? 0 : -1; }

    int fd;
    int error = 0;
    std::vector<char> space;
  };
  Buffer buffer_;
};

// A regular file written under a staging name beside `target` and put in
// its place by keep(); removed otherwise. A `target` that is a link stays
// one: the file it leads to is staged beside and replaced (made, where the
// link leads nowhere yet).
class StagedFile {
 public:
  // Creates the staging file with permissions `mode` (the umask does not
  // apply). Throws OutputError naming `target`.
  StagedFile(std::string target, mode_t mode);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  FdStream& stream() { return *stream_; }
  // Writes out the file, makes it durable and gives it the target's name.
  // Throws OutputError naming the target.
  void keep();

 private:
  std::string target_;
  std::string replaced_;  // the file a link `target_` leads to; target_ otherwise
  std::string staging_;
  int slot_ = -1;  // the interrupt handler's record of staging_
  UniqueFd fd_;
  std::unique_ptr<FdStream> stream_;
  bool kept_ = false;
};

// An output a command writes as it goes, one way for every such output: `-`
// is standard output; a regular file, or a name not taken yet, is staged
// and replaced whole (StagedFile); anything else a name leads to, by a link
// or not (a FIFO, a device, a terminal), is opened and written through,
// never replaced by a file.
class OutputFile {
 public:
  // `new_mode`: the permissions of a file that is replaced or made.
  // Throws OutputError naming `path`.
  OutputFile(const std::string& path, std::ostream& standard_output, mode_t new_mode);
  std::ostream& stream() { return *stream_; }
  // Writes out what is left, and puts a staged file in its place. Throws
  // OutputError naming where the output goes.
  void finish();
  // The output as messages name it.
  const std::string& where() const { return where_; }

 private:
  std::string where_;
  std::optional<StagedFile> file_;
  UniqueFd device_;
  std::unique_ptr<FdStream> device_stream_;
  std::ostream* stream_ = nullptr;
};

// Runs `write` on `out` and flushes it: empty, or why `what` is not all on
// `out`, standard output ("cannot write the schedule to standard output:
// Broken pipe"). A reader that has gone and a full disk are told, not lost.
std::string write_to_output(std::ostream& out, std::string_view what,
                            const std::function<void(std::ostream&)>& write);

// Bytes kept in an unnamed temporary file (in TMPDIR, else /tmp) until they
// can go where they belong: the entries of a run on standard output or on a
// device, and a trace on standard output, wait for the commit there.
class Spool {
 public:
  // `what` names the bytes in messages. Throws OutputError.
  explicit Spool(std::string what = "the entries");
  FdStream& stream() { return *stream_; }
  // Copies what was written into `out`, which `where` names; empty, or a
  // message that says why it could not.
  std::string copy_to(std::ostream& out, std::string_view where);

 private:
  std::string what_;
  std::string dir_;
  UniqueFd fd_;
  std::unique_ptr<FdStream> stream_;
};

// SIGINT, SIGTERM and SIGHUP remove the staging files before they end the
// program. Signals the program was started with ignored stay ignored.
void remove_staging_files_on_interrupt();

// Whether an interrupt came while interrupts were held.
bool interrupt_held();

// The line an interrupt that ends the program writes on standard error
// first ("tavek close: interrupted; nothing was written"); empty for none.
// Set before the command writes, and emptied once its commit begins.
void say_when_interrupted(std::string_view line);

// Holds SIGINT, SIGTERM and SIGHUP from its making to its end: one that
// comes meanwhile then ends the program. Holds may nest.
class HeldInterrupts {
 public:
  HeldInterrupts();
  ~HeldInterrupts();
  HeldInterrupts(const HeldInterrupts&) = delete;
  HeldInterrupts& operator=(const HeldInterrupts&) = delete;
};

}  // namespace cli
