// SPDX-License-Identifier: Apache-2.0
// The C interface (include/tavek/tavek.h): a table of C callbacks served to
// the procedure as its host's services, and one call of TAVEK against it on
// the calling thread. Nothing thrown inside a call leaves it: every way out
// of tavek_run is a status.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "deduction/procedure.h"
#include "host/commercial_calendar.h"
#include "host/ledger_rows.h"
#include "host/sql_literal.h"
#include "host/thread_host.h"
#include "tavek/tavek.h"

namespace {

static_assert(sizeof(tavek_entry) == sizeof(host::TabNEntry));
static_assert(offsetof(tavek_entry, Reservado) == offsetof(host::TabNEntry, Reservado));
static_assert(offsetof(tavek_entry, Valor) == offsetof(host::TabNEntry, Valor));
static_assert(TAVEK_TRACE_LINE_CHARS == host::kTraceLineChars);

// A failed callback of the host: the call ends, and the message names it.
struct HostFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Text fields cross the boundary by their text: a C field may hold anything
// after its terminator, or none within its bytes, and the record's field
// keeps its own form (zero past the text). The sizes must agree with the
// header's capacities, which the templates check.
template <std::size_t Capacity, std::size_t Bytes>
void from_c(host::FixedText<Capacity>& to, const char (&from)[Bytes]) {
  static_assert(Bytes == Capacity + 1);
  to.assign({from, strnlen(from, Capacity)});
}

// The C records are laid out as the host's records are, so they cross by a
// copy of their bytes; what a C host may have left in a text field (no
// terminator within it, bytes after the terminator, a one-character field
// of NUL) is set right on the way in, without a call per field.
#define TAVEK_SAME_FIELD(C, Cpp, field) \
  static_assert(offsetof(C, field) == offsetof(Cpp, field), #field " lies elsewhere")
TAVEK_SAME_FIELD(tavek_msp, host::MspRecord, Empleado);
TAVEK_SAME_FIELD(tavek_msp, host::MspRecord, N_Prestamo);
TAVEK_SAME_FIELD(tavek_msp, host::MspRecord, F_Prestamo);
TAVEK_SAME_FIELD(tavek_msp, host::MspRecord, Valor);
TAVEK_SAME_FIELD(tavek_msp, host::MspRecord, Plazo);
TAVEK_SAME_FIELD(tavek_msp, host::MspRecord, Amortizacion);
TAVEK_SAME_FIELD(tavek_msp, host::MspRecord, Pag_Interes);
TAVEK_SAME_FIELD(tavek_msp, host::MspRecord, I);
TAVEK_SAME_FIELD(tavek_msp, host::MspRecord, Per_I);
TAVEK_SAME_FIELD(tavek_msp, host::MspRecord, Per_Gr_K);
TAVEK_SAME_FIELD(tavek_msp, host::MspRecord, F_Ult_Dscto);
TAVEK_SAME_FIELD(tavek_msp, host::MspRecord, F_Ult_Int);
TAVEK_SAME_FIELD(tavek_msp, host::MspRecord, Cuota);
TAVEK_SAME_FIELD(tavek_msp, host::MspRecord, Tasa_Adic);
TAVEK_SAME_FIELD(tavek_msp, host::MspRecord, Calendar);
TAVEK_SAME_FIELD(tavek_msp, host::MspRecord, I_R);
TAVEK_SAME_FIELD(tavek_cmp, host::CmpRecord, Cpto_K);
TAVEK_SAME_FIELD(tavek_cmp, host::CmpRecord, Cpto_I);
TAVEK_SAME_FIELD(tavek_cmp, host::CmpRecord, Vlr_I_Exc);
TAVEK_SAME_FIELD(tavek_cmp, host::CmpRecord, Cpto_Adic);
TAVEK_SAME_FIELD(tavek_cmp, host::CmpRecord, Vlr_Min_Adic);
#undef TAVEK_SAME_FIELD
static_assert(sizeof(tavek_msp) == sizeof(host::MspRecord));
static_assert(sizeof(tavek_cmp) == sizeof(host::CmpRecord));
static_assert(std::is_trivially_copyable_v<host::MspRecord> &&
              std::is_trivially_copyable_v<host::CmpRecord>);

// The N bytes at `p` (fewer than eight) as the low bytes of a word, and
// back: gathered in registers, in pieces of four, two and one bytes.
template <std::size_t N>
std::uint64_t load_short(const char* p) {
  static_assert(N < 8);
  std::uint64_t word = 0;
  std::size_t at = 0;
  const auto piece = [&]<class Piece>(Piece) {
    Piece bytes;
    std::memcpy(&bytes, p + at, sizeof bytes);
    word |= std::uint64_t{bytes} << 8 * at;
    at += sizeof bytes;
  };
  if constexpr ((N & 4) != 0) piece(std::uint32_t{});
  if constexpr ((N & 2) != 0) piece(std::uint16_t{});
  if constexpr ((N & 1) != 0) piece(std::uint8_t{});
  return word;
}

template <std::size_t N>
void store_short(char* p, std::uint64_t word) {
  static_assert(N < 8);
  std::size_t at = 0;
  const auto piece = [&]<class Piece>(Piece) {
    const auto bytes = static_cast<Piece>(word >> 8 * at);
    std::memcpy(p + at, &bytes, sizeof bytes);
    at += sizeof bytes;
  };
  if constexpr ((N & 4) != 0) piece(std::uint32_t{});
  if constexpr ((N & 2) != 0) piece(std::uint16_t{});
  if constexpr ((N & 1) != 0) piece(std::uint8_t{});
}

// Keeps the bytes of `word` below its first NUL, none once `keep` is 0, and
// clears `keep` when the word has a NUL.
inline std::uint64_t settle_word(std::uint64_t word, std::uint64_t& keep) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
  // The high bit of the first NUL byte is the lowest one set (those above it
  // may be set falsely); the bytes below it are kept.
  const std::uint64_t nuls = (word - kOnes) & ~word & kHighs;
  word &= keep & (((nuls & (~nuls + 1)) >> 7) - 1);
  keep &= ~std::uint64_t{0} + (nuls != 0);
  return word;
}

// A text field as the host's records keep one: its text up to the first
// NUL within its capacity, NULs after it. The fields of every call go
// through here, so they are settled eight bytes at a time, without a
// branch, each word read from the C record and written to the host's once,
// in registers: bytes written one way and read back another stall.
template <std::size_t Capacity, std::size_t Bytes>
void settle(host::FixedText<Capacity>& field, const char (&from)[Bytes]) {
  static_assert(Bytes == Capacity + 1 && sizeof field == Bytes);
  static_assert(std::endian::native == std::endian::little);
  // The field is bytes of a trivially copyable record, written as such.
  char* to = reinterpret_cast<char*>(&field);
  std::uint64_t keep = ~std::uint64_t{0};  // ones until the first NUL
  constexpr std::size_t kWhole = Bytes / 8 * 8;
  for (std::size_t at = 0; at < kWhole; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, from + at, 8);
    word = settle_word(word, keep);
    std::memcpy(to + at, &word, 8);
  }
  if constexpr (Bytes > kWhole)
    store_short<Bytes - kWhole>(to + kWhole,
                                settle_word(load_short<Bytes - kWhole>(from + kWhole), keep));
  to[Capacity] = '\0';
}

template <class Record, class C>
void copy_bytes(Record& to, const C& from) {
  static_assert(sizeof to == sizeof from);
  std::memcpy(static_cast<void*>(&to), &from, sizeof to);
}

void load(host::MspRecord& to, const tavek_msp& c) {
  copy_bytes(to, c);
  settle(to.Empleado, c.Empleado);
  settle(to.N_Prestamo, c.N_Prestamo);
  settle(to.Calendar, c.Calendar);
  const char pag = c.Pag_Interes;
  to.Pag_Interes = std::string_view{&pag, pag == '\0' ? 0u : 1u};  // NUL reads as a blank
}

void load(host::CmpRecord& to, const tavek_cmp& c) {
  copy_bytes(to, c);
  settle(to.Cpto_K, c.Cpto_K);
  settle(to.Cpto_I, c.Cpto_I);
  settle(to.Cpto_Adic, c.Cpto_Adic);
}

tavek_msp to_c(const host::MspRecord& r) {
  tavek_msp c;
  copy_bytes(c, r);
  return c;
}

host::LibRecord from_c(const tavek_lib& c) {
  host::LibRecord r;
  r.FECHA = c.FECHA;
  from_c(r.CODIGO, c.CODIGO);
  r.VALOR = c.VALOR;
  r.VALOR_MENOS = c.VALOR_MENOS;
  from_c(r.REFERENCIA, c.REFERENCIA);
  return r;
}

// A text of a fixed C buffer, which the host may have left without a
// terminator.
template <std::size_t Bytes>
std::string_view text_of(const char (&buffer)[Bytes]) {
  return {buffer, strnlen(buffer, Bytes)};
}

void write_message(char* to, std::size_t capacity, std::string_view text) {
  if (to == nullptr || capacity == 0) return;
  const auto kept = std::min(text.size(), capacity - 1);
  if (kept > 0) std::memcpy(to, text.data(), kept);
  to[kept] = '\0';
}

// A text handed to a callback, NUL-terminated. The procedure hands its host
// texts that lie inside NUL-terminated storage (literals, record fields,
// strings), so the byte after a text can be read: when it is the
// terminator the text goes as it is; otherwise it is copied into `spare`,
// which keeps its room for the next call.
const char* c_text(std::string_view text, std::string& spare) {
  if (text.data() != nullptr && text.data()[text.size()] == '\0') [[likely]]
    return text.data();
  spare.assign(text);
  return spare.c_str();
}

// The rows a ledger statement hands over, gathered for the procedure to read
// one at a time.
struct LedgerSink {
  host::LedgerRows& rows;
  bool refused = false;  // a row could not be kept (no memory)

  static int take(void* context, const tavek_lib* row) {
    auto& sink = *static_cast<LedgerSink*>(context);
    if (sink.refused || row == nullptr) return 1;
    try {
      sink.rows.add(from_c(*row));
      return 0;
    } catch (...) {
      sink.refused = true;
      return 1;
    }
  }
};

// The procedure's host services over the C callbacks of a call, kept by a
// thread from call to call with the room its ledger rows took.
// The helper library comes first: the procedure calls it most, and a call
// through the first base needs no adjusting thunk.
class CHost final : public host::HelperLibrary, public host::TableLibrary, public host::Runtime {
 public:
  // Serves the next call from `c`, with nothing left of the last.
  void begin(const tavek_host& c) {
    c_ = &c;
    ledger_.clear();
  }

  void put_msp(const host::MspRecord& record) override {
    const auto loan = to_c(record);
    if (c_->store_loan(c_->user, &loan) != 0) failed("store_loan", record.N_Prestamo);
  }

  void add_rru(const host::RruRecord& record) override {
    if (c_->append_trace == nullptr) return;
    if (c_->append_trace(c_->user, record.Linea.data(), record.Linea.size()) != 0)
      failed("append_trace", {});
  }

  void send_lib_sql(std::string_view statement) override {
    ledger_.clear();
    const char* sql = c_text(statement, spare_[0]);
    LedgerSink sink{ledger_};
    tavek_ledger_failure failure;  // read only up to the host's terminators
    failure.error[0] = '\0';
    failure.message[0] = '\0';
    const int result = c_->ledger(c_->user, sql, &LedgerSink::take, &sink, &failure);
    if (sink.refused) throw std::bad_alloc{};
    if (result != 0)
      ledger_.fail(std::string{text_of(failure.error)}, std::string{text_of(failure.message)});
  }

  bool next_lib(host::LibRecord& buffer) override { return ledger_.next(buffer); }

  std::string error() const override { return ledger_.error(); }
  std::string file_error() const override { return ledger_.file_error(); }

  std::string LEERVSV(std::string_view name, std::uint8_t option, std::string_view description,
                      std::string_view value_type, std::string_view default_value) override {
    const char *n = c_text(name, spare_[0]), *d = c_text(description, spare_[1]),
               *t = c_text(value_type, spare_[2]), *v = c_text(default_value, spare_[3]);
    return text("run_parameter", name, default_value, [&](tavek_text* value) {
      return c_->run_parameter(c_->user, n, option, d, t, v, value);
    });
  }

  std::string VARCPTGEN(std::string_view concept_code, std::string_view create,
                        std::string_view ask, std::string_view variable,
                        std::uint8_t option) override {
    const char *code = c_text(concept_code, spare_[0]), *c = c_text(create, spare_[1]),
               *a = c_text(ask, spare_[2]), *v = c_text(variable, spare_[3]);
    return text("concept_variable", variable, create, [&](tavek_text* value) {
      return c_->concept_variable(c_->user, code, c, a, v, option, value);
    });
  }

  host::Real O_SLDMSP(std::string_view loan, std::string_view concept_code,
                      host::BalanceOptions options) override {
    const char *l = c_text(loan, spare_[0]), *code = c_text(concept_code, spare_[1]);
    double balance = 0;
    if (c_->balance(c_->user, l, code, options.first, options.second, options.third, &balance) != 0)
      failed("balance", loan);
    return balance;
  }

  host::DaySerial O_FCHCOMERCIAL(host::DaySerial date, host::Long days,
                                 std::string_view operation) override {
    if (c_->commercial_date == nullptr) return host::commercial_date(date, days, operation);
    const char* op = c_text(operation, spare_[0]);
    tavek_day_serial result = 0;
    if (c_->commercial_date(c_->user, date, days, op, &result) != 0) failed("commercial_date", {});
    return result;
  }

  std::string FNSQLFMT(std::string_view value) override {
    if (c_->sql_literal == nullptr) return host::sql_literal(value);
    return host_sql_literal(value);
  }

  host::StopAnswer stop(std::string_view message) override {
    if (c_->stop == nullptr) return host::StopAnswer::kContinue;
    const char* m = c_text(message, spare_[0]);
    return c_->stop(c_->user, m) == TAVEK_STOP_END ? host::StopAnswer::kEnd
                                                   : host::StopAnswer::kContinue;
  }

  void set_clipboard(std::string_view text) override {
    if (c_->set_clipboard == nullptr) return;
    const char* t = c_text(text, spare_[0]);
    c_->set_clipboard(c_->user, t);
  }

 private:
  // Kept apart so that a host without the callback pays nothing for it.
  [[gnu::noinline]] std::string host_sql_literal(std::string_view value) {
    const std::string own = host::sql_literal(value);
    const char* v = c_text(value, spare_[0]);
    return text("sql_literal", {}, own,
                [&](tavek_text* literal) { return c_->sql_literal(c_->user, v, literal); });
  }

  [[noreturn]] static void failed(std::string_view callback, std::string_view about) {
    std::string message = "the host's " + std::string{callback} + " callback failed";
    if (!about.empty()) message += " (" + std::string{about} + ")";
    throw HostFailure(message);
  }

  // A text a callback gives back, owned by the host: copied at once, before
  // any other callback can change it. It comes in holding `fallback`.
  template <class Ask>
  static std::string text(std::string_view callback, std::string_view about,
                          std::string_view fallback, const Ask& ask) {
    tavek_text value{fallback.data(), fallback.size()};
    if (ask(&value) != 0 || (value.text == nullptr && value.length != 0)) failed(callback, about);
    if (value.length == 0) return {};
    return {value.text, value.length};
  }

  const tavek_host* c_ = nullptr;
  std::string spare_[4];  // copies of the texts of one callback, when needed
  host::LedgerRows ledger_;
};

// The first required callback the host lacks, or nullptr.
const char* missing_callback(const tavek_host& c) {
  if (c.run_parameter == nullptr) return "run_parameter";
  if (c.concept_variable == nullptr) return "concept_variable";
  if (c.balance == nullptr) return "balance";
  if (c.ledger == nullptr) return "ledger";
  if (c.store_loan == nullptr) return "store_loan";
  if (c.append_entries == nullptr) return "append_entries";
  return nullptr;
}

// What the calls of one thread reuse, so that a call builds no host of its
// own and allocates no queue: the services, the buffers, the call's queue,
// and the batch its entries go to the host in.
struct ThreadState {
  CHost services;
  host::ResultQueue queue;
  std::vector<tavek_entry> batch;
  host::ThreadHost thread;
  bool busy = false;  // a callback of this thread's call is calling again

  ThreadState() {
    thread.tables = &services;
    thread.helpers = &services;
    thread.runtime = &services;
    thread.queue = &queue;
  }
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;
};

// The calling thread's state, made at its first call and freed when the
// thread ends. Owned under a key of the threads library rather than by a
// thread_local object, whose destructor would take a call into the dynamic
// loader; the module is never unloaded (-z nodelete), so the key's
// destructor outlives every thread. A plain thread-local pointer finds it
// at each call without asking the threads library.
[[gnu::tls_model("initial-exec")]] thread_local ThreadState* current_state = nullptr;

ThreadState& thread_state() {
  if (current_state != nullptr) [[likely]]
    return *current_state;
  static const pthread_key_t key = [] {
    pthread_key_t made;
    if (pthread_key_create(&made, [](void* state) {
          const std::unique_ptr<ThreadState> freed{static_cast<ThreadState*>(state)};
          current_state = nullptr;  // a later call on this ending thread makes a new one
        }) != 0)
      throw std::bad_alloc{};
    return made;
  }();
  auto made = std::make_unique<ThreadState>();
  if (pthread_setspecific(key, made.get()) != 0) throw std::bad_alloc{};
  return *(current_state = made.release());
}

tavek_status run(const tavek_host& c, tavek_loan& loan, std::string& reason) {
  // A call made from inside a callback gets a state of its own.
  ThreadState& kept = thread_state();
  std::unique_ptr<ThreadState> nested;
  ThreadState& state = kept.busy ? *(nested = std::make_unique<ThreadState>()) : kept;
  state.busy = true;
  struct Release {
    ThreadState& state;
    bool drained = false;
    ~Release() {
      state.busy = false;
      // A call cut short leaves no entries for the next.
      if (!drained) state.queue.clear();
    }
  } release{state};

  state.services.begin(c);
  auto& queue = state.queue;
  auto& thread = state.thread;
  load(thread.MSP, loan.MSP);
  load(thread.CMP, loan.CMP);
  thread.CPR = {.F_Ini = loan.CPR.F_Ini, .F_Fin = loan.CPR.F_Fin};
  thread.TNM = {
      .Div_Adic = loan.TNM.Div_Adic, .Mult_Adic = loan.TNM.Mult_Adic, .Dias_P = loan.TNM.Dias_P};
  {
    const host::ThreadBinding binding{thread};
    TAVEK();
  }
  loan.MSP = to_c(thread.MSP);

  auto& batch = state.batch;
  batch.clear();
  queue.drain([&](const host::TabNEntry& entry) {
    tavek_entry& out = batch.emplace_back();
    std::memcpy(&out, &entry, sizeof out);
  });
  release.drained = true;
  if (!batch.empty() && c.append_entries(c.user, batch.data(), batch.size()) != 0) {
    reason = "the host's append_entries callback failed";
    return TAVEK_FAILED;
  }
  if (thread.failure) {
    reason = host::describe_failure(thread.failure);
    return TAVEK_FAILED;
  }
  if (thread.ended_by_user) {
    reason = "the user ended the application at a stop message";
    return TAVEK_ENDED;
  }
  return TAVEK_OK;
}

}  // namespace

extern "C" unsigned tavek_abi_version(void) { return TAVEK_ABI_VERSION; }

extern "C" tavek_status tavek_run(const tavek_host* host, tavek_loan* loan, char* failure,
                                  size_t failure_capacity) {
  write_message(failure, failure_capacity, {});
  std::string reason;
  tavek_status status = TAVEK_OK;
  try {
    if (host == nullptr || loan == nullptr) {
      reason = "no host or no loan";
      status = TAVEK_BAD_ARGUMENT;
    } else if (host->abi_version != TAVEK_ABI_VERSION) {
      reason = "the host was built for another version of the interface";
      status = TAVEK_BAD_ARGUMENT;
    } else if (const char* missing = missing_callback(*host)) {
      reason = std::string{"the host has no "} + missing + " callback";
      status = TAVEK_BAD_ARGUMENT;
    } else {
      status = run(*host, *loan, reason);
    }
  } catch (...) {
    // Only lack of memory gets here: the procedure keeps every failure of
    // its own call.
    write_message(failure, failure_capacity, "no memory for the call");
    return TAVEK_FAILED;
  }
  write_message(failure, failure_capacity, reason);
  return status;
}
