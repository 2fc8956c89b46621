// A look at a driver file before the dynamic loader maps it: the loader trusts the file's
// headers, and a file cut short faults (SIGBUS) on the first page it maps past the end.
#pragma once

#include <string>

namespace holvex {

/// What the look found.
enum class ElfVerdict {
  kLoadable,    // an ELF shared object of this machine whose every segment lies in the file
  kCannotOpen,  // not there or not readable: the loader will say so itself
  kDamaged,     // anything else: no regular file, no ELF, another machine, cut short
};

struct ElfCheck {
  ElfVerdict verdict = ElfVerdict::kCannotOpen;
  std::string reason;  // why, for anything but kLoadable
};

/// Checks `path` without blocking (a FIFO or a device is refused as damaged): the ELF
/// identification (magic, this machine's class, byte order and version), the type (shared
/// object), the machine, the program header table, and that every segment the table
/// describes (offset + file size) ends within the file.
ElfCheck checkSharedObject(const std::string& path);

}  // namespace holvex
