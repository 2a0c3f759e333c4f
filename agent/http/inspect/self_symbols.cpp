// Names for code addresses of the running agent: the binary's own symbol
// table (its functions are not exported, so the dynamic loader cannot name
// them), and the exported symbols of the shared libraries it loaded.
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "agent/http/inspect/profiler.h"
#include "common/file/unique_fd.h"

namespace agent::http {
namespace {

// Here start is the address as written in the file, before the load offset is added; lookups must
// subtract that offset first.
struct Symbol {
  uintptr_t start;
  uintptr_t size;
  std::string name;
};

// The offset between addresses in the program file and in memory: zero for a program linked at a
// fixed address, otherwise chosen at load time.
uintptr_t MainProgramBias() {
  uintptr_t bias = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        *static_cast<uintptr_t*>(data) = info->dlpi_addr;
        return 1;  // the first entry is the program itself
      },
      &bias);
  return bias;
}

// Function symbols of the file's symbol table (or, when stripped, of its
// dynamic one), sorted by address.
std::vector<Symbol> ReadFunctionSymbols(const char* path) {
  std::vector<Symbol> out;
  common::file::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || st.st_size < static_cast<off_t>(sizeof(Elf64_Ehdr))) return out;
  const auto size = static_cast<size_t>(st.st_size);
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (map == MAP_FAILED) return out;
  // Unmaps the file on every return below. Symbol names are therefore copied into strings and
  // never point into the mapping.
  const std::unique_ptr<void, std::function<void(void*)>> unmap(map, [size](void* p) { munmap(p, size); });
  const auto* base = static_cast<const unsigned char*>(map);
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(base);
  if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64 ||
      eh->e_shentsize != sizeof(Elf64_Shdr) || eh->e_shoff + size_t{eh->e_shnum} * sizeof(Elf64_Shdr) > size) {
    return out;
  }
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(base + eh->e_shoff);
  const Elf64_Shdr* table = nullptr;
  // The full table is looked for across all sections first; the dynamic one, which lists only
  // exported and imported names, is tried only when there is none.
  for (int want : {SHT_SYMTAB, SHT_DYNSYM}) {
    for (size_t i = 0; i < eh->e_shnum && table == nullptr; ++i) {
      if (sections[i].sh_type == static_cast<Elf64_Word>(want)) table = &sections[i];
    }
    if (table != nullptr) break;
  }
  // For a symbol table, sh_link is the index of the section holding its names.
  if (table == nullptr || table->sh_link >= eh->e_shnum) return out;
  const Elf64_Shdr& strings = sections[table->sh_link];
  if (table->sh_offset + table->sh_size > size || strings.sh_offset + strings.sh_size > size) return out;
  const auto* syms = reinterpret_cast<const Elf64_Sym*>(base + table->sh_offset);
  const size_t count = table->sh_size / sizeof(Elf64_Sym);
  const char* names = reinterpret_cast<const char*>(base + strings.sh_offset);
  for (size_t i = 0; i < count; ++i) {
    const Elf64_Sym& s = syms[i];
    // Imported functions have the value 0 because their code lives in another library, so they
    // cannot name an address here.
    if (ELF64_ST_TYPE(s.st_info) != STT_FUNC || s.st_value == 0 || s.st_name >= strings.sh_size) continue;
    const char* name = names + s.st_name;
    // The length is capped at the end of the string table, in case the last name has no
    // terminator.
    out.push_back({s.st_value, s.st_size, std::string(name, strnlen(name, strings.sh_size - s.st_name))});
  }
  // SymbolAt does a binary search on start, which needs this order.
  std::sort(out.begin(), out.end(), [](const Symbol& a, const Symbol& b) { return a.start < b.start; });
  return out;
}

std::string Demangled(const char* name) {
  int status = 0;
  // The demangler allocates its result with malloc, hence free as the deleter. A plain C name such
  // as main makes it report an error, and the name is then returned unchanged.
  std::unique_ptr<char, decltype(&std::free)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && d ? std::string(d.get()) : std::string(name);
}

struct ProgramSymbols {
  uintptr_t bias = MainProgramBias();
  std::vector<Symbol> symbols = ReadFunctionSymbols("/proc/self/exe");
};

}  // namespace

std::optional<std::string> SymbolAt(uintptr_t addr) {
  // Read on the first lookup only: most agents are never asked.
  static const ProgramSymbols program;
  if (addr >= program.bias && !program.symbols.empty()) {
    // With a bias of 0x555555554000, address 0x555555555a10 becomes 0x1a10, comparable with the
    // symbol table.
    const uintptr_t rel = addr - program.bias;
    // Finds the first symbol starting after rel, so the one before it is the nearest start at or
    // below. With starts 0x100 (size 0x20) and 0x200, rel 0x110 lands on 0x200 and steps back to
    // 0x100.
    auto it = std::upper_bound(program.symbols.begin(), program.symbols.end(), rel,
                               [](uintptr_t a, const Symbol& s) { return a < s.start; });
    if (it != program.symbols.begin()) {
      --it;
      // An address past the symbol's end, such as 0x130 in that example, lies in a gap and falls
      // through to the loader. Symbols of size 0 count as one byte, so their exact start still
      // matches.
      if (rel < it->start + std::max<uintptr_t>(it->size, 1)) return Demangled(it->name.c_str());
    }
  }
  Dl_info info{};
  // dladdr can succeed by finding only the library that contains the address, leaving dli_sname
  // null, so both are checked.
  if (dladdr(reinterpret_cast<void*>(addr), &info) != 0 && info.dli_sname != nullptr) {
    return Demangled(info.dli_sname);
  }
  return std::nullopt;
}

}  // namespace agent::http
