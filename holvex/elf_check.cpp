// Checking a driver file's ELF headers against the file's size before it is loaded.
#include "holvex/elf_check.h"

#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/regular_file.h"

namespace holvex {
namespace {

#if defined(__x86_64__)
constexpr int kThisMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kThisMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr int kThisMachine = EM_386;
#elif defined(__arm__)
constexpr int kThisMachine = EM_ARM;
#elif defined(__riscv)
constexpr int kThisMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr int kThisMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr int kThisMachine = EM_S390;
#else
constexpr int kThisMachine = EM_NONE;  // unknown here: the loader alone judges the machine
#endif

// Class the driver must have: ELFCLASS64 when pointers are 8 bytes, else ELFCLASS32. A 64-bit
// build therefore reports a 32-bit driver as damaged.
constexpr unsigned char kThisClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kThisByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char kThisByteOrder = ELFDATA2MSB;
#endif

// Shorthand for a kDamaged verdict that carries `reason`.
ElfCheck damaged(std::string reason) {
  return {ElfVerdict::kDamaged, std::move(reason)};
}

// Reads exactly `size` bytes at `offset`; false on a short read or an error.
bool readAt(int fd, void* into, std::size_t size, std::uint64_t offset) {
  // pread may return fewer bytes than asked for, so each pass moves the pointer and the offset
  // forward and shrinks `size` by n. For example, size 64 with a first pread of 40 reads the
  // remaining 24 at offset + 40. EINTR retries the same read, while end of file (0) or any other
  // error answers false.
  auto* at = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t n = ::pread(fd, at, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n, size -= static_cast<std::size_t>(n), offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// True when [offset, offset + length) lies within `fileSize` bytes, without overflowing.
bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t fileSize) {
  // Compares `length` against `fileSize - offset` instead of computing `offset + length`, so huge
  // header values cannot wrap around. With offset 2^64-8 and length 16 the sum would wrap to 8,
  // but here `offset <= fileSize` already fails.
  return offset <= fileSize && length <= fileSize - offset;
}

// The format attribute lets the compiler check the arguments against `format`. vsnprintf cuts any
// output longer than 255 characters and always terminates the buffer.
__attribute__((format(printf, 1, 2))) std::string text(const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

}  // namespace

ElfCheck checkSharedObject(const std::string& path) {
  int error = 0;
  // openRegularFile reports its errno through `error`. EISDIR and EINVAL count as "not a regular
  // file" (damaged); any other error becomes kCannotOpen with the strerror text.
  const platform::UniqueFd fd = platform::openRegularFile(path, &error);
  if (!fd.valid()) {
    if (error == EISDIR || error == EINVAL) return damaged("not a regular file");
    return {ElfVerdict::kCannotOpen, std::strerror(error)};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return {ElfVerdict::kCannotOpen, std::strerror(errno)};
  // st_size is the bound for every range check below.
  const auto fileSize = static_cast<std::uint64_t>(st.st_size);

  ElfW(Ehdr) header{};
  // Reads no more than the file holds, so a file shorter than a header still reaches the magic
  // check instead of failing as unreadable. `header` is zero-initialised, so the unread tail stays
  // zero.
  const std::size_t headBytes = fileSize < sizeof header ? fileSize : sizeof header;
  if (!readAt(fd.get(), &header, headBytes, 0)) return damaged("its start cannot be read");
  // Magic is checked before length, so a short file that is not ELF is reported as "not an ELF
  // file" and not as cut short.
  if (headBytes < SELFMAG || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    return damaged("not an ELF file");
  }
  if (headBytes < sizeof header) {
    return damaged(text("%llu bytes, shorter than an ELF header (cut short?)",
                        static_cast<unsigned long long>(fileSize)));
  }
  // Class is checked before any other field because ElfW(Ehdr) only matches the layout of this
  // machine's class.
  if (header.e_ident[EI_CLASS] != kThisClass) {
    return damaged(text("ELF class %u, not this machine's %u-bit one", header.e_ident[EI_CLASS],
                        kThisClass == ELFCLASS64 ? 64u : 32u));
  }
  if (header.e_ident[EI_DATA] != kThisByteOrder) return damaged("byte order of another machine");
  // Both the identification byte and the header's e_version field must equal EV_CURRENT.
  if (header.e_ident[EI_VERSION] != EV_CURRENT || header.e_version != EV_CURRENT) {
    return damaged("unknown ELF version");
  }
  // Only ET_DYN passes; executables and relocatable objects are damaged here.
  if (header.e_type != ET_DYN)
    return damaged(text("ELF type %u, not a shared object", header.e_type));
  if (kThisMachine != EM_NONE && header.e_machine != kThisMachine) {
    return damaged(text("built for machine %u, not this one (%d)", header.e_machine, kThisMachine));
  }
  // The table is read directly into ElfW(Phdr) objects, so the entry size must match exactly. An
  // empty table is refused, and so is PN_XNUM, which marks a count stored outside the header.
  if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0 ||
      header.e_phnum == PN_XNUM) {
    return damaged(
        text("program header table of %u entries of %u bytes", header.e_phnum, header.e_phentsize));
  }
  // The product is 64-bit, so it cannot overflow. For example, 9 entries of 56 bytes on a 64-bit
  // build give 504.
  const std::uint64_t tableBytes = std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
  if (!within(header.e_phoff, tableBytes, fileSize)) {
    return damaged(
        text("program header table at byte %llu ends past the end of the %llu-byte "
             "file (cut short?)",
             static_cast<unsigned long long>(header.e_phoff),
             static_cast<unsigned long long>(fileSize)));
  }
  // One element per entry, filled by a single read of the whole table; its range was checked just
  // above.
  std::vector<ElfW(Phdr)> segments(header.e_phnum);
  if (!readAt(fd.get(), segments.data(), tableBytes, header.e_phoff)) {
    return damaged("program header table cannot be read");
  }
  // Every segment is range-checked whatever its type, while `loadable` records whether any of them
  // is PT_LOAD.
  bool loadable = false;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const ElfW(Phdr)& segment = segments[i];
    loadable = loadable || segment.p_type == PT_LOAD;
    // Only p_filesz must lie in the file. Memory beyond p_filesz up to p_memsz is not backed by
    // file bytes.
    if (!within(segment.p_offset, segment.p_filesz, fileSize)) {
      return damaged(
          text("segment %zu (type 0x%x) ends at byte %llu, past the end of the "
               "%llu-byte file (cut short?)",
               i, static_cast<unsigned>(segment.p_type),
               static_cast<unsigned long long>(segment.p_offset) + segment.p_filesz,
               static_cast<unsigned long long>(fileSize)));
    }
  }
  // A shared object without PT_LOAD gives the loader nothing to map.
  if (!loadable) return damaged("no loadable segment");
  // The reason stays empty for kLoadable.
  return {ElfVerdict::kLoadable, {}};
}

}  // namespace holvex
