#pragma once

// The processor type of an executable module, read from its file headers: the PE machine field of Windows modules
// and the ELF e_machine field of Linux shared objects. The file is read with every offset checked against what was
// actually read: a short or malformed file raises an exception, never reads out of bounds.

#include "base/core/String.h"
#include "base/core/Types.h"

namespace base::core {

/// PE machine type of x86 modules.
constexpr uint16 PE_MACHINE_I386 = 0x14C;
/// PE machine type of x64 modules.
constexpr uint16 PE_MACHINE_AMD64 = 0x8664;
/// ELF e_machine of x86 objects (EM_386).
constexpr uint16 ELF_MACHINE_386 = 3;
/// ELF e_machine of x86-64 objects (EM_X86_64).
constexpr uint16 ELF_MACHINE_X86_64 = 62;

/// The machine field of a PE module's file header (0x14C x86, 0x8664 x64). Throws IOException
/// "Could not open file \"path\" for reading: " + reason for a missing file, IOException
/// "dosHeader.e_magic != IMAGE_DOS_SIGNATURE" without the "MZ" signature, and EOSException when the file ends
/// inside the DOS or NT headers.
uint16 getPEMachineType(const String& path);

/// The e_machine field of an ELF object (3 x86, 62 x86-64), in the byte order the file declares. Throws IOException
/// for a missing file, IOException "Not an ELF file" without the ELF signature or with an unknown byte order, and
/// EOSException when the file ends inside the header.
uint16 getELFMachineType(const String& path);

} // namespace base::core
