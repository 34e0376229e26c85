#include "base/core/ModuleMachineType.h"

#include "base/core/Exception.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace base::core {

namespace {

/// A module file opened for reading its headers; closed on every path out.
class HeaderFile {
public:
    explicit HeaderFile(const String& path) : mPath(path) {
        const std::string native = path.toStdString();
        mFd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
        if (mFd < 0) {
            const String reason = getLastErrorMessage();
            throw IOException(String(StringBuilder("Could not open file \"") << mPath << "\" for reading: " << reason));
        }
    }
    ~HeaderFile() { ::close(mFd); }
    HeaderFile(const HeaderFile&) = delete;
    HeaderFile& operator=(const HeaderFile&) = delete;

    /// Reads exactly `size` bytes at `offset`; EOSException when the file ends first.
    void readExactly(uint64 offset, uint8* buffer, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t count = ::pread(mFd, buffer + done, size - done, static_cast<off_t>(offset + done));
            if (count < 0) {
                if (errno == EINTR) {
                    continue;
                }
                const String reason = getLastErrorMessage();
                throw IOException(String(StringBuilder("Could not read file \"") << mPath << "\": " << reason));
            }
            if (count == 0) {
                throw EOSException();
            }
            done += static_cast<std::size_t>(count);
        }
    }

private:
    String mPath;
    int mFd = -1;
};

uint16 readLE16(const uint8* bytes) {
    return static_cast<uint16>(bytes[0] | (bytes[1] << 8));
}

uint16 readBE16(const uint8* bytes) {
    return static_cast<uint16>((bytes[0] << 8) | bytes[1]);
}

uint32 readLE32(const uint8* bytes) {
    return static_cast<uint32>(bytes[0]) | (static_cast<uint32>(bytes[1]) << 8) |
           (static_cast<uint32>(bytes[2]) << 16) | (static_cast<uint32>(bytes[3]) << 24);
}

} // namespace

uint16 getPEMachineType(const String& path) {
    constexpr std::size_t DOS_HEADER_SIZE = 64;
    constexpr std::size_t NT_HEADERS64_SIZE = 264;
    constexpr std::size_t NEW_HEADER_OFFSET_FIELD = 60;
    constexpr std::size_t MACHINE_FIELD = 4;

    HeaderFile file(path);
    uint8 dosHeader[DOS_HEADER_SIZE];
    file.readExactly(0, dosHeader, sizeof dosHeader);
    if (readLE16(dosHeader) != 0x5A4D) {
        throw IOException(String("dosHeader.e_magic != IMAGE_DOS_SIGNATURE"));
    }
    // The NT headers are read at the absolute offset the DOS header names, wherever it points.
    const uint32 ntHeadersOffset = readLE32(dosHeader + NEW_HEADER_OFFSET_FIELD);
    uint8 ntHeaders[NT_HEADERS64_SIZE];
    file.readExactly(ntHeadersOffset, ntHeaders, sizeof ntHeaders);
    return readLE16(ntHeaders + MACHINE_FIELD);
}

uint16 getELFMachineType(const String& path) {
    constexpr std::size_t HEADER_PREFIX_SIZE = 20; // e_ident[16], e_type, e_machine
    constexpr std::size_t DATA_FIELD = 5;          // EI_DATA
    constexpr std::size_t MACHINE_FIELD = 18;

    HeaderFile file(path);
    uint8 header[HEADER_PREFIX_SIZE];
    file.readExactly(0, header, sizeof header);
    if (header[0] != 0x7f || header[1] != 'E' || header[2] != 'L' || header[3] != 'F') {
        throw IOException(String("Not an ELF file"));
    }
    switch (header[DATA_FIELD]) {
    case 1:
        return readLE16(header + MACHINE_FIELD);
    case 2:
        return readBE16(header + MACHINE_FIELD);
    default:
        throw IOException(String("Not an ELF file"));
    }
}

} // namespace base::core
