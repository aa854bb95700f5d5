// SPDX-License-Identifier: Apache-2.0
#include "output_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace cli {

namespace {

namespace fs = std::filesystem;

// --- Interrupts ----------------------------------------------------------------
//
// The handler may run on any thread at any moment, so it reads only what is
// safe there: fixed buffers of staging names and lock-free flags. A slot is
// written once, before it is armed, and never reused, so the handler never
// reads a name being written. A run makes two staging files at most.

constexpr int kSlots = 8;
char staging_names[kSlots][PATH_MAX];
std::atomic<bool> armed[kSlots];
std::atomic<int> slots_taken{0};
std::atomic<int> holds{0};
std::atomic<int> held_signal{0};
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
char interrupted_line[256];
std::atomic<std::size_t> interrupted_line_size{0};

// Removes the staging files and ends the program by `signal`, as it would
// have ended without a handler. Async-signal-safe.
void end_by(int number) {
  if (const auto size = interrupted_line_size.load(); size > 0) {
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, interrupted_line, size);
  }
  const int taken = std::min(slots_taken.load(), kSlots);
  for (int slot = 0; slot < taken; ++slot)
    if (armed[slot].load()) ::unlink(staging_names[slot]);
  std::signal(number, SIG_DFL);
  std::raise(number);
}

extern "C" void on_interrupt(int number) {
  if (holds.load() > 0) {
    held_signal.store(number);
    return;
  }
  end_by(number);
}

// The slot that now records `path` for the handler; -1 when none is left
// (the file is then removed on every way out but an interrupt).
int arm(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  const int slot = slots_taken.fetch_add(1);
  if (slot >= kSlots) return -1;
  std::memcpy(staging_names[slot], path.c_str(), path.size() + 1);
  armed[slot].store(true);
  return slot;
}

void disarm(int slot) {
  if (slot >= 0) armed[slot].store(false);
}

// --- Files -------------------------------------------------------------------

std::string reason(int error) { return std::strerror(error != 0 ? error : EIO); }

// A new file of a name of its own, from `pattern` ending in XXXXXX, opened
// for reading and writing with permissions 0600. O_EXCL: a name that is
// taken, by a link or anything else, is never opened.
UniqueFd make_unique_file(std::string& pattern) {
  UniqueFd fd{::mkostemp(pattern.data(), O_CLOEXEC | O_NOFOLLOW)};
  return fd;
}

bool write_all(int fd, const char* data, std::size_t size, int& error) {
  while (size > 0) {
    const auto written = ::write(fd, data, size);
    if (written < 0) {
      // A held interrupt cuts short a write that waits on a reader.
      if (errno == EINTR && !interrupt_held()) continue;
      error = errno;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// The file that `path` leads to through its links (one that may not be
// there yet), or `path` when it is no link. Throws OutputError naming
// `path` for a loop of links.
std::string followed(const std::string& path) {
  fs::path at{path};
  // As many links as the system follows in one name.
  for (int links = 0; links < 40; ++links) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(at, error))) return at.string();
    const auto to = fs::read_symlink(at, error);
    if (error) return at.string();
    at = to.is_absolute() ? to : at.parent_path() / to;
  }
  throw OutputError(fmt::format("cannot write {}: {}", path, reason(ELOOP)), ELOOP);
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  struct stat at {
  }, bt{};
  if (::stat(a.c_str(), &at) == 0 && ::stat(b.c_str(), &bt) == 0)
    return at.st_dev == bt.st_dev && at.st_ino == bt.st_ino;
  std::error_code error_a, error_b;
  const auto resolved_a = fs::weakly_canonical(fs::absolute(a, error_a), error_a);
  const auto resolved_b = fs::weakly_canonical(fs::absolute(b, error_b), error_b);
  return !error_a && !error_b && resolved_a == resolved_b;
}

std::optional<mode_t> regular_file_mode(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return status.st_mode & 07777;
}

bool written_through(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

int UniqueFd::reset() {
  if (fd_ < 0) return 0;
  const int closed = ::close(std::exchange(fd_, -1));
  return closed == 0 || errno == EINTR ? 0 : errno;
}

FdStream::Buffer::Buffer(int descriptor) : fd{descriptor}, space(64 * 1024) {
  setp(space.data(), space.data() + space.size());
}

bool FdStream::Buffer::drain() {
  if (error != 0) return false;
  const bool written = write_all(fd, pbase(), static_cast<std::size_t>(pptr() - pbase()), error);
  setp(space.data(), space.data() + space.size());
  return written;
}

FdStream::Buffer::int_type FdStream::Buffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

FdStream::FdStream(int fd) : std::ostream{nullptr}, buffer_{fd} { rdbuf(&buffer_); }

StagedFile::StagedFile(std::string target, mode_t mode)
    : target_{std::move(target)}, replaced_{followed(target_)} {
  const fs::path path{replaced_};
  const auto dir = path.parent_path();
  staging_ = (dir / fmt::format(".{}.tavek-XXXXXX", path.filename().string())).string();
  // Every command that stages a file, whether or not it writes to the
  // database, leaves none behind when it is interrupted.
  remove_staging_files_on_interrupt();
  {
    // Named and recorded for the handler before an interrupt can act.
    const HeldInterrupts held;
    fd_ = make_unique_file(staging_);
    if (fd_.get() < 0) {
      const int error = errno;
      throw OutputError(fmt::format("cannot write {}: {}", target_, reason(error)), error);
    }
    slot_ = arm(staging_);
  }
  stream_ = std::make_unique<FdStream>(fd_.get());
  if (::fchmod(fd_.get(), mode) != 0) {
    const int error = errno;
    throw OutputError(fmt::format("cannot write {}: {}", target_, reason(error)), error);
  }
}

StagedFile::~StagedFile() {
  if (kept_) return;
  ::unlink(staging_.c_str());
  disarm(slot_);
}

void StagedFile::keep() {
  int error = 0;
  if (!stream_->drain()) error = stream_->error();
  // On the disk before it takes the name: a crash then leaves the old file
  // or the new one, never an empty one.
  if (error == 0 && ::fsync(fd_.get()) != 0) error = errno;
  if (const int closed = fd_.reset(); error == 0) error = closed;
  if (error != 0)
    throw OutputError(fmt::format("cannot write {}: {}", target_, reason(error)), error);
  if (::rename(staging_.c_str(), replaced_.c_str()) != 0) {
    error = errno;
    throw OutputError(fmt::format("cannot put {} in place: {}", target_, reason(error)), error);
  }
  kept_ = true;
  disarm(slot_);
}

OutputFile::OutputFile(const std::string& path, std::ostream& standard_output, mode_t new_mode)
    : where_{path == "-" ? "standard output" : path} {
  if (path == "-") {
    stream_ = &standard_output;
    errno = 0;  // what a write that fails leaves is told by finish()
  } else if (written_through(path)) {
    // A FIFO waits here for a reader.
    device_ = UniqueFd{::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)};
    if (device_.get() < 0) {
      const int error = errno;
      throw OutputError(fmt::format("cannot write {}: {}", path, reason(error)), error);
    }
    device_stream_ = std::make_unique<FdStream>(device_.get());
    stream_ = device_stream_.get();
  } else {
    file_.emplace(path, new_mode);
    stream_ = &file_->stream();
  }
}

void OutputFile::finish() {
  if (file_) {
    file_->keep();
    return;
  }
  int error = 0;
  if (device_stream_) {
    if (!device_stream_->drain()) error = device_stream_->error();
    // A device can refuse what was written only as it is closed.
    if (const int closed = device_.reset(); error == 0) error = closed;
    if (error == 0) return;
  } else {
    stream_->flush();
    if (*stream_) return;
    error = errno;
  }
  throw OutputError(fmt::format("cannot write {}: {}", where_, reason(error)), error);
}

std::string write_to_output(std::ostream& out, std::string_view what,
                            const std::function<void(std::ostream&)>& write) {
  // The stream reports only that it failed; the write under it left errno.
  errno = 0;
  write(out);
  out.flush();
  if (out) return {};
  return fmt::format("cannot write {} to standard output: {}", what, reason(errno));
}

Spool::Spool(std::string what) : what_{std::move(what)} {
  const char* tmpdir = std::getenv("TMPDIR");
  dir_ = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  auto pattern = (fs::path{dir_} / "tavek-spool-XXXXXX").string();
  int error = 0;
  {
    const HeldInterrupts held;  // no name left behind
    fd_ = make_unique_file(pattern);
    if (fd_.get() < 0)
      error = errno;
    else
      ::unlink(pattern.c_str());
  }
  if (error != 0)
    throw OutputError(
        fmt::format("cannot keep {} in {} until the run has ended: {}", what_, dir_, reason(error)),
        error);
  stream_ = std::make_unique<FdStream>(fd_.get());
}

std::string Spool::copy_to(std::ostream& out, std::string_view where) {
  if (interrupt_held())
    return fmt::format("cannot write {} to {}: {}", what_, where, reason(EINTR));
  if (!stream_->drain())
    return fmt::format("cannot keep {} in {} until the run has ended: {}", what_, dir_,
                       reason(stream_->error()));
  std::vector<char> chunk(64 * 1024);
  off_t at = 0;
  const auto cannot_write = [&](int error) {
    return fmt::format("cannot write {} to {}: {}", what_, where, reason(error));
  };
  for (;;) {
    const auto read = ::pread(fd_.get(), chunk.data(), chunk.size(), at);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0)
      return fmt::format("cannot read back {} kept in {}: {}", what_, dir_, reason(errno));
    if (read == 0) break;
    at += read;
    // The stream reports only that it failed; the write under it left errno.
    errno = 0;
    out.write(chunk.data(), read);
    if (!out) return cannot_write(errno);
  }
  errno = 0;
  out.flush();
  return out ? std::string{} : cannot_write(errno);
}

void remove_staging_files_on_interrupt() {
  for (const int number : kInterrupts) {
    struct sigaction was {};
    ::sigaction(number, nullptr, &was);
    if (was.sa_handler == SIG_IGN) continue;  // nohup, a background job
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    // No SA_RESTART: a held interrupt ends a wait for a reader (EINTR);
    // the database clients retry what it interrupts.
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    ::sigaction(number, &action, nullptr);
  }
}

bool interrupt_held() { return held_signal.load() != 0; }

void say_when_interrupted(std::string_view line) {
  interrupted_line_size.store(0);
  // Cut to what the buffer holds, the newline kept.
  const auto size = std::min(line.size(), sizeof interrupted_line - 1);
  if (size == 0) return;
  std::memcpy(interrupted_line, line.data(), size);
  interrupted_line[size] = '\n';
  interrupted_line_size.store(size + 1);
}

HeldInterrupts::HeldInterrupts() { holds.fetch_add(1); }

HeldInterrupts::~HeldInterrupts() {
  if (holds.fetch_sub(1) != 1) return;
  if (const int number = held_signal.exchange(0); number != 0) end_by(number);
}

}  // namespace cli
