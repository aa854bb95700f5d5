// SPDX-License-Identifier: Apache-2.0
// The procedure as a host loads it: libtavek.so opened with dlopen, its entry
// points resolved by name and by symbol version, and nothing else exported.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "memhost/memory_host.h"

namespace {

using Procedure = void (*)();
using BindThread = void (*)(host::ThreadHost*);

struct Closer {
  void operator()(void* handle) const { dlclose(handle); }
};
using Library = std::unique_ptr<void, Closer>;

Library open_module() {
  Library library{dlopen(TAVEK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)};
  if (!library) ADD_FAILURE() << "dlopen: " << dlerror();
  return library;
}

template <class Function>
Function resolve(void* symbol) {
  return reinterpret_cast<Function>(symbol);
}

// The library's own binding of the calling thread, undone when the test ends
// so that the module never holds a host that is gone.
class ModuleBinding {
 public:
  ModuleBinding(BindThread bind, host::ThreadHost& thread) : bind_{bind} { bind_(&thread); }
  ~ModuleBinding() { bind_(nullptr); }
  ModuleBinding(const ModuleBinding&) = delete;
  ModuleBinding& operator=(const ModuleBinding&) = delete;

 private:
  BindThread bind_;
};

TEST(Module, ExportsTheProcedureUnderVersionF) {
  const auto library = open_module();
  ASSERT_TRUE(library);
  void* plain = dlsym(library.get(), "TAVEK");
  void* versioned = dlvsym(library.get(), "TAVEK", "F");
  ASSERT_NE(plain, nullptr) << dlerror();
  EXPECT_EQ(versioned, plain);
  EXPECT_NE(dlvsym(library.get(), "TAVEK_BindThread", "F"), nullptr);
  EXPECT_EQ(dlvsym(library.get(), "TAVEK", "G"), nullptr);
}

TEST(Module, ExportsTheCInterfaceUnderItsOwnVersion) {
  const auto library = open_module();
  ASSERT_TRUE(library);
  EXPECT_NE(dlvsym(library.get(), "tavek_run", "TAVEK_1"), nullptr);
  using AbiVersion = unsigned (*)();
  const auto abi_version =
      resolve<AbiVersion>(dlvsym(library.get(), "tavek_abi_version", "TAVEK_1"));
  ASSERT_NE(abi_version, nullptr);
  EXPECT_EQ(abi_version(), 1u);
  EXPECT_EQ(dlvsym(library.get(), "tavek_run", "F"), nullptr);
}

TEST(Module, RunsACallOnTheBoundHost) {
  const auto library = open_module();
  ASSERT_TRUE(library);
  const auto tavek = resolve<Procedure>(dlvsym(library.get(), "TAVEK", "F"));
  const auto bind = resolve<BindThread>(dlsym(library.get(), "TAVEK_BindThread"));
  ASSERT_NE(tavek, nullptr);
  ASSERT_NE(bind, nullptr);

  host::ResultQueue queue;
  host::MemoryHost memory;
  host::ThreadHost thread;
  memory.attach(thread, queue);
  thread.MSP.Empleado = "E001";
  thread.MSP.N_Prestamo = "P-17";
  thread.MSP.Cuota = 94560;
  thread.CMP.Cpto_I = "I001";
  memory.concept_variables = {{"I001", {{"MSP:TAVEK", "1"}}}};  // tracing on

  {
    const ModuleBinding binding{bind, thread};
    tavek();
  }

  EXPECT_FALSE(thread.failure);
  ASSERT_GE(memory.trace.size(), 2u);
  EXPECT_EQ(memory.trace[0], std::string(host::kTraceLineChars, ' '));
  EXPECT_TRUE(memory.trace[1].starts_with("-------EMPLEADO E001 N_PRESTAMO P-17 CUOTA 94560 "))
      << memory.trace[1].substr(0, 80);
}

// The names the library file defines in its dynamic symbol table.
std::set<std::string> defined_dynamic_symbols(const std::string& path) {
  std::ifstream in{path, std::ios::binary | std::ios::ate};
  std::vector<char> file(static_cast<std::size_t>(in.tellg()));
  in.seekg(0).read(file.data(), static_cast<std::streamsize>(file.size()));
  if (!in) throw std::runtime_error("cannot read the module file");
  const auto read = [&](std::size_t offset, auto& value) {
    if (offset + sizeof value > file.size()) throw std::runtime_error("truncated ELF file");
    std::memcpy(&value, file.data() + offset, sizeof value);
  };
  ElfW(Ehdr) header;
  read(0, header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) throw std::runtime_error("not ELF");

  std::set<std::string> names;
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    ElfW(Shdr) section;
    read(header.e_shoff + i * header.e_shentsize, section);
    if (section.sh_type != SHT_DYNSYM) continue;
    ElfW(Shdr) strings;
    read(header.e_shoff + section.sh_link * header.e_shentsize, strings);
    for (std::size_t at = 0; at + sizeof(ElfW(Sym)) <= section.sh_size; at += sizeof(ElfW(Sym))) {
      ElfW(Sym) symbol;
      read(section.sh_offset + at, symbol);
      const auto binding = ELF64_ST_BIND(symbol.st_info);
      if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
      const std::size_t name_at = strings.sh_offset + symbol.st_name;
      if (name_at >= file.size()) throw std::runtime_error("symbol name outside the file");
      names.emplace(file.data() + name_at, strnlen(file.data() + name_at, file.size() - name_at));
    }
  }
  return names;
}

TEST(Module, ExportsNothingElse) {
  // "F" and "TAVEK_1" are the version definitions themselves, which the
  // linker lists as symbols.
  EXPECT_EQ(defined_dynamic_symbols(TAVEK_MODULE_PATH),
            (std::set<std::string>{"F", "TAVEK", "TAVEK_BindThread", "TAVEK_1", "tavek_abi_version",
                                   "tavek_run"}));
}

}  // namespace
