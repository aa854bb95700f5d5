// The C interface (include/tavek/tavek.h): a table of C callbacks served to
// the procedure as its host's services, and one call of TAVEK against it on
// the calling thread. Nothing thrown inside a call leaves it: every way out
// of tavek_run is a status.
#include <algorithm>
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

// A text field as the host's records keep one: its text up to the first
// NUL within its capacity, NULs after it.
template <std::size_t Capacity, std::size_t Bytes>
void settle(char (&field)[Bytes], const host::FixedText<Capacity>&) {
  static_assert(Bytes == Capacity + 1);
  bool ended = false;
  for (char& c : field) {
    if (ended) c = '\0';
    ended = ended || c == '\0';
  }
  field[Capacity] = '\0';
}

template <class Record, class C>
void copy_bytes(Record& to, const C& from) {
  static_assert(sizeof to == sizeof from);
  std::memcpy(static_cast<void*>(&to), &from, sizeof to);
}

host::MspRecord from_c(tavek_msp c) {
  host::MspRecord r;
  settle(c.Empleado, r.Empleado);
  settle(c.N_Prestamo, r.N_Prestamo);
  settle(c.Calendar, r.Calendar);
  const char pag = c.Pag_Interes;
  copy_bytes(r, c);
  r.Pag_Interes = std::string_view{&pag, pag == '\0' ? 0u : 1u};  // NUL reads as a blank
  return r;
}

tavek_msp to_c(const host::MspRecord& r) {
  tavek_msp c;
  copy_bytes(c, r);
  return c;
}

host::CmpRecord from_c(tavek_cmp c) {
  host::CmpRecord r;
  settle(c.Cpto_K, r.Cpto_K);
  settle(c.Cpto_I, r.Cpto_I);
  settle(c.Cpto_Adic, r.Cpto_Adic);
  copy_bytes(r, c);
  return r;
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
// terminator the text goes as it is; otherwise it is copied, on the stack
// when it is short, as names, codes and statements are.
class CText {
 public:
  explicit CText(std::string_view text) {
    if (text.data() != nullptr && text.data()[text.size()] == '\0') {
      text_ = text.data();
    } else if (text.size() < sizeof small_) {
      if (!text.empty()) std::memcpy(small_, text.data(), text.size());
      small_[text.size()] = '\0';
      text_ = small_;
    } else {
      large_.assign(text);
      text_ = large_.c_str();
    }
  }
  CText(const CText&) = delete;
  CText& operator=(const CText&) = delete;

  const char* c_str() const { return text_; }

 private:
  const char* text_;
  std::string large_;
  char small_[256];
};

// The rows a ledger statement hands over, gathered for the procedure to read
// one at a time.
struct LedgerSink {
  std::vector<host::LibRecord>& rows;
  bool refused = false;  // a row could not be kept (no memory)

  static int take(void* context, const tavek_lib* row) {
    auto& sink = *static_cast<LedgerSink*>(context);
    if (sink.refused || row == nullptr) return 1;
    try {
      sink.rows.push_back(from_c(*row));
      return 0;
    } catch (...) {
      sink.refused = true;
      return 1;
    }
  }
};

// The procedure's host services over the C callbacks of one call.
class CHost final : public host::TableLibrary, public host::HelperLibrary, public host::Runtime {
 public:
  explicit CHost(const tavek_host& c) : c_{c} {}

  void put_msp(const host::MspRecord& record) override {
    const auto loan = to_c(record);
    if (c_.store_loan(c_.user, &loan) != 0) failed("store_loan", record.N_Prestamo);
  }

  void add_rru(const host::RruRecord& record) override {
    if (c_.append_trace == nullptr) return;
    if (c_.append_trace(c_.user, record.Linea.data(), record.Linea.size()) != 0)
      failed("append_trace", {});
  }

  void send_lib_sql(std::string_view statement) override {
    rows_.clear();
    next_ = 0;
    error_.clear();
    file_error_.clear();
    const CText text{statement};
    LedgerSink sink{rows_};
    tavek_ledger_failure failure;  // read only up to the host's terminators
    failure.error[0] = '\0';
    failure.message[0] = '\0';
    const int result = c_.ledger(c_.user, text.c_str(), &LedgerSink::take, &sink, &failure);
    if (sink.refused) throw std::bad_alloc{};
    if (result == 0) return;
    rows_.clear();
    error_ = text_of(failure.error);
    file_error_ = text_of(failure.message);
    // The procedure knows a failed statement by its error text.
    if (!host::not_blank(error_)) error_ = "the host's ledger statement failed";
  }

  bool next_lib(host::LibRecord& buffer) override {
    if (next_ == rows_.size()) return false;
    buffer = rows_[next_++];
    return true;
  }

  std::string error() const override { return error_; }
  std::string file_error() const override { return file_error_; }

  std::string LEERVSV(std::string_view name, std::uint8_t option, std::string_view description,
                      std::string_view value_type, std::string_view default_value) override {
    const CText n{name}, d{description}, t{value_type}, v{default_value};
    return text("run_parameter", name, [&](char* out, std::size_t capacity) {
      return c_.run_parameter(c_.user, n.c_str(), option, d.c_str(), t.c_str(), v.c_str(), out,
                              capacity);
    });
  }

  std::string VARCPTGEN(std::string_view concept_code, std::string_view create,
                        std::string_view ask, std::string_view variable,
                        std::uint8_t option) override {
    const CText code{concept_code}, c{create}, a{ask}, v{variable};
    return text("concept_variable", variable, [&](char* out, std::size_t capacity) {
      return c_.concept_variable(c_.user, code.c_str(), c.c_str(), a.c_str(), v.c_str(), option,
                                 out, capacity);
    });
  }

  host::Real O_SLDMSP(std::string_view loan, std::string_view concept_code, std::uint8_t option1,
                      std::uint8_t option2, std::uint8_t option3) override {
    const CText l{loan}, code{concept_code};
    double balance = 0;
    if (c_.balance(c_.user, l.c_str(), code.c_str(), option1, option2, option3, &balance) != 0)
      failed("balance", loan);
    return balance;
  }

  host::DaySerial O_FCHCOMERCIAL(host::DaySerial date, host::Long days,
                                 std::string_view operation) override {
    if (c_.commercial_date == nullptr) return host::commercial_date(date, days, operation);
    const CText op{operation};
    tavek_day_serial result = 0;
    if (c_.commercial_date(c_.user, date, days, op.c_str(), &result) != 0)
      failed("commercial_date", {});
    return result;
  }

  std::string FNSQLFMT(std::string_view value) override {
    if (c_.sql_literal == nullptr) return host::sql_literal(value);
    const CText v{value};
    return text("sql_literal", {}, [&](char* out, std::size_t capacity) {
      return c_.sql_literal(c_.user, v.c_str(), out, capacity);
    });
  }

  host::StopAnswer stop(std::string_view message) override {
    if (c_.stop == nullptr) return host::StopAnswer::kContinue;
    const CText m{message};
    return c_.stop(c_.user, m.c_str()) == TAVEK_STOP_END ? host::StopAnswer::kEnd
                                                         : host::StopAnswer::kContinue;
  }

  void set_clipboard(std::string_view text) override {
    if (c_.set_clipboard == nullptr) return;
    const CText t{text};
    c_.set_clipboard(c_.user, t.c_str());
  }

 private:
  [[noreturn]] static void failed(std::string_view callback, std::string_view about) {
    std::string message = "the host's " + std::string{callback} + " callback failed";
    if (!about.empty()) message += " (" + std::string{about} + ")";
    throw HostFailure(message);
  }

  // A text a callback gives back, as snprintf gives it: asked once more with
  // room enough when it did not fit the first, stack-held buffer.
  template <class Ask>
  static std::string text(std::string_view callback, std::string_view about, const Ask& ask) {
    char first[256];
    const long length = ask(first, sizeof first);
    if (length < 0) failed(callback, about);
    const auto size = static_cast<std::size_t>(length);
    if (size < sizeof first) return std::string(first, size);
    std::string value(size, '\0');
    // The text grew between the two askings: the host answers inconsistently.
    if (ask(value.data(), size + 1) != length) failed(callback, about);
    return value;
  }

  const tavek_host& c_;
  std::vector<host::LibRecord> rows_;
  std::size_t next_ = 0;
  std::string error_;
  std::string file_error_;
};

// The first required callback the host lacks, or nullptr.
const char* missing_callback(const tavek_host& c) {
  if (c.run_parameter == nullptr) return "run_parameter";
  if (c.concept_variable == nullptr) return "concept_variable";
  if (c.balance == nullptr) return "balance";
  if (c.ledger == nullptr) return "ledger";
  if (c.store_loan == nullptr) return "store_loan";
  if (c.append_entry == nullptr) return "append_entry";
  return nullptr;
}

// What the calls of one thread reuse, so that a call builds no thread host
// and grows no queue of its own: the buffers and the call's queue, whose
// entries go to the host after the call.
struct ThreadState {
  host::ResultQueue queue;
  host::ThreadHost thread;
  bool busy = false;  // a callback of this thread's call is calling again
};

// The calling thread's state, made at its first call and freed when the
// thread ends. Kept under a key of the threads library rather than in a
// thread_local object, whose destructor would take a call into the dynamic
// loader; the module is never unloaded (-z nodelete), so the key's
// destructor outlives every thread.
ThreadState& thread_state() {
  static const pthread_key_t key = [] {
    pthread_key_t made;
    if (pthread_key_create(&made, [](void* state) {
          const std::unique_ptr<ThreadState> freed{static_cast<ThreadState*>(state)};
        }) != 0)
      throw std::bad_alloc{};
    return made;
  }();
  if (auto* state = static_cast<ThreadState*>(pthread_getspecific(key))) return *state;
  auto made = std::make_unique<ThreadState>();
  if (pthread_setspecific(key, made.get()) != 0) throw std::bad_alloc{};
  return *made.release();
}

tavek_status run(const tavek_host& c, tavek_loan& loan, std::string& reason) {
  // A call made from inside a callback gets a state of its own.
  ThreadState& kept = thread_state();
  std::unique_ptr<ThreadState> nested;
  ThreadState& state = kept.busy ? *(nested = std::make_unique<ThreadState>()) : kept;
  state.busy = true;
  struct Release {
    ThreadState& state;
    ~Release() {
      state.busy = false;
      state.queue.clear();
    }
  } release{state};

  CHost services{c};
  auto& queue = state.queue;
  auto& thread = state.thread;
  thread.tables = &services;
  thread.helpers = &services;
  thread.runtime = &services;
  thread.queue = &queue;
  thread.MSP = from_c(loan.MSP);
  thread.CMP = from_c(loan.CMP);
  thread.CPR = {.F_Ini = loan.CPR.F_Ini, .F_Fin = loan.CPR.F_Fin};
  thread.TNM = {
      .Div_Adic = loan.TNM.Div_Adic, .Mult_Adic = loan.TNM.Mult_Adic, .Dias_P = loan.TNM.Dias_P};
  {
    const host::ThreadBinding binding{thread};
    TAVEK();
  }
  loan.MSP = to_c(thread.MSP);

  for (const auto& entry : queue.entries()) {
    tavek_entry out;
    std::memcpy(&out, &entry, sizeof out);
    if (c.append_entry(c.user, &out) != 0) {
      reason = "the host's append_entry callback failed";
      return TAVEK_FAILED;
    }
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
