/*
 * Exercises Windows-style helpers on a POSIX system: error texts, machine types read from module
 * files, window placement and GUID text. The machine-type tests build byte images with peImage and
 * elfHeader, put them on disk through TempFiles and hand the paths to the helper, so no sample
 * modules are needed. The rectangle tests run tables against one fixed work area, first by passing
 * it in and then through an installed provider. That provider is shared state and has to be
 * removed before its test ends.
 */
#include "base/core/WindowsHelpers.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace base::core;

namespace {

// --- Error texts ---

TEST(WindowsHelpersTest, WindowsErrorMessageEndsWithCodeInBrackets) {
    EXPECT_EQ(getWindowsErrorMessage(2).toStdString(), "No such file or directory [2]");
    EXPECT_EQ(getWindowsErrorMessage(0).toStdString(), "Success [0]");
}

TEST(WindowsHelpersTest, WindowsErrorMessageWithoutSystemTextIsCodeAlone) {
    // The space between text and code stays even when the text is missing. The code prints as
    // unsigned, so 0x80070005 becomes 2147942405 and not a negative number.
    EXPECT_EQ(getWindowsErrorMessage(99999).toStdString(), " [99999]");
    EXPECT_EQ(getWindowsErrorMessage(0x80070005u).toStdString(), " [2147942405]");
}

TEST(WindowsHelpersTest, LastErrorMessagesReadErrnoOfTheFailedCall) {
    ASSERT_LT(::open("/nonexistent-dir/file", O_RDONLY), 0);
    EXPECT_EQ(getLastErrorMessage().toStdString(), "No such file or directory");
    // The open is repeated because the calls since the first failure may have changed errno.
    ASSERT_LT(::open("/nonexistent-dir/file", O_RDONLY), 0);
    EXPECT_EQ(getLastWindowsErrorMessage().toStdString(), "No such file or directory [2]");
}

TEST(WindowsHelpersTest, ErrorMessageForms) {
    struct Case {
        int32 error;
        const char* text;
    };
    // The two IDispatch cases are numbered from 0x80040200, so 0x8004FFFF gives 0xFFFF - 0x200 =
    // 65023. The base itself has no number and falls back to the unknown form, which prints
    // unsigned hexadecimal without leading zeros.
    const Case cases[] = {
        {0, "No error"},
        {EACCES, "Permission denied"},
        {99999, "Unknown error 0x1869F"},
        {static_cast<int32>(0x80040201u), "IDispatch error #1"},
        {static_cast<int32>(0x8004FFFFu), "IDispatch error #65023"},
        {static_cast<int32>(0x80040200u), "Unknown error 0x80040200"},
        {-1, "Unknown error 0xFFFFFFFF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(getErrorMessage(c.error).toStdString(), c.text) << c.error;
    }
    errno = 0;
    EXPECT_EQ(getLastErrorMessage().toStdString(), "No error");
}

// --- Module machine types ---

/// A file in a private temporary directory, removed with it.
class TempFiles {
public:
    TempFiles() {
        // mkdtemp writes the generated name into its argument, so the pattern must be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/h7-machine-XXXXXX";
        mDirectory = ::mkdtemp(pattern);
    }
    ~TempFiles() {
        // rmdir removes only empty directories, so the files have to go first.
        for (const std::string& path : mFiles) {
            std::remove(path.c_str());
        }
        ::rmdir(mDirectory.c_str());
    }

    // Returns the path whether or not the file could be written; a failure shows up later in the
    // helper that opens it. Empty `bytes` still create a file, of length zero.
    std::string write(const std::string& name, const std::vector<uint8>& bytes) {
        const std::string path = mDirectory + "/" + name;
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file != nullptr) {
            if (!bytes.empty()) {
                std::fwrite(bytes.data(), 1, bytes.size(), file);
            }
            std::fclose(file);
        }
        mFiles.push_back(path);
        return path;
    }

private:
    std::string mDirectory;
    std::vector<std::string> mFiles;
};

// Writes the lowest byte first: 0x8664 with a count of 2 becomes 0x64, 0x86. The range must
// already lie within `bytes`, because nothing is resized here.
void putLE(std::vector<uint8>& bytes, std::size_t offset, uint32 value, int count) {
    for (int i = 0; i < count; ++i) {
        bytes[offset + i] = static_cast<uint8>(value >> (8 * i));
    }
}

/// A PE image prefix: DOS header naming NT headers at `ntOffset`, then `ntBytes` bytes of NT headers.
std::vector<uint8> peImage(uint16 machine, uint32 ntOffset = 64, std::size_t ntBytes = 264) {
    std::vector<uint8> bytes(ntOffset + ntBytes, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // Offset 60 is the DOS header field that holds the position of the NT headers. It takes four
    // bytes, so `ntOffset` must be at least 64 to leave it intact.
    putLE(bytes, 60, ntOffset, 4);
    // The signature takes four bytes and the machine two, so a shorter NT part is left without
    // either instead of being written past its end.
    if (ntBytes >= 6) {
        bytes[ntOffset] = 'P';
        bytes[ntOffset + 1] = 'E';
        putLE(bytes, ntOffset + 4, machine, 2);
    }
    return bytes;
}

TEST(WindowsHelpersTest, PEMachineTypeOfModules) {
    TempFiles files;
    EXPECT_EQ(getPEMachineType(String(files.write("x64.dll", peImage(0x8664)))), 0x8664);
    EXPECT_EQ(getPEMachineType(String(files.write("x86.dll", peImage(0x14C)))), 0x14C);
    // NT headers further into the file, as linkers place them after the DOS stub.
    EXPECT_EQ(getPEMachineType(String(files.write("stub.dll", peImage(0x8664, 0xF8)))), 0x8664);
}

TEST(WindowsHelpersTest, PEMachineTypeOfTruncatedFilesIsEndOfStream) {
    TempFiles files;
    // The images break off before the offset field at 60, inside the NT headers, at an offset
    // beyond the file, right where the NT headers should start, and at byte 0. shortNt still holds
    // signature and machine within its 100 NT bytes, so having those two is not enough for the
    // helper.
    std::vector<uint8> sixty = peImage(0x8664);
    sixty.resize(60);
    std::vector<uint8> shortNt = peImage(0x8664);
    shortNt.resize(64 + 100);
    std::vector<uint8> farOffset = peImage(0x8664);
    putLE(farOffset, 60, 0xFFFFFFF0u, 4);
    const std::vector<uint8> dosOnly = peImage(0x8664, 64, 0);
    const std::vector<uint8> empty;
    for (const auto& [name, bytes] :
         {std::pair{"sixty", sixty}, std::pair{"shortNt", shortNt}, std::pair{"farOffset", farOffset},
          std::pair{"dosOnly", dosOnly}, std::pair{"empty", empty}}) {
        const String path(files.write(name, bytes));
        EXPECT_THROW(getPEMachineType(path), EOSException) << name;
    }
}

TEST(WindowsHelpersTest, PEMachineTypeRefusesNonPEAndMissingFiles) {
    TempFiles files;
    std::vector<uint8> swapped = peImage(0x8664);
    std::swap(swapped[0], swapped[1]);
    // The EOSException handler stands first, so an end-of-stream failure is reported as such and
    // never reaches the message check.
    try {
        getPEMachineType(String(files.write("zm.dll", swapped)));
        FAIL() << "no exception";
    } catch (const EOSException&) {
        FAIL() << "wrong exception";
    } catch (const IOException& e) {
        EXPECT_EQ(e.getMessage().toStdString(), "dosHeader.e_magic != IMAGE_DOS_SIGNATURE");
    }
    try {
        getPEMachineType(String("/nonexistent-dir/plugin.dll"));
        FAIL() << "no exception";
    } catch (const IOException& e) {
        EXPECT_EQ(e.getMessage().toStdString(),
                  "Could not open file \"/nonexistent-dir/plugin.dll\" for reading: No such file or directory");
    }
}

/// An ELF header prefix of `size` bytes with the given byte order (1 little, 2 big) and machine.
std::vector<uint8> elfHeader(uint8 byteOrder, uint16 machine, std::size_t size = 64) {
    std::vector<uint8> bytes(size, 0);
    const uint8 prefix[] = {0x7f, 'E', 'L', 'F', 2, byteOrder, 1};
    for (std::size_t i = 0; i < sizeof prefix && i < size; ++i) {
        bytes[i] = prefix[i];
    }
    if (size >= 20) {
        // e_machine occupies bytes 18 and 19. Big-endian 0x0102 puts 0x01 at 18 and 0x02 at 19;
        // any order other than 2, including the invalid 0 used below, is laid out as
        // little-endian.
        bytes[byteOrder == 2 ? 19 : 18] = static_cast<uint8>(machine);
        bytes[byteOrder == 2 ? 18 : 19] = static_cast<uint8>(machine >> 8);
    }
    return bytes;
}

TEST(WindowsHelpersTest, ELFMachineTypeInTheFilesByteOrder) {
    TempFiles files;
    EXPECT_EQ(getELFMachineType(String(files.write("x64.so", elfHeader(1, 62)))), ELF_MACHINE_X86_64);
    EXPECT_EQ(getELFMachineType(String(files.write("x86.so", elfHeader(1, 3)))), ELF_MACHINE_386);
    // Read in the wrong byte order this value would come out as 0x0201, so a reader that ignores
    // the order cannot pass.
    EXPECT_EQ(getELFMachineType(String(files.write("big.so", elfHeader(2, 0x0102)))), 0x0102);
    // The header exactly up to e_machine is enough.
    EXPECT_EQ(getELFMachineType(String(files.write("short.so", elfHeader(1, 183, 20)))), 183);
#if defined(__x86_64__)
    EXPECT_EQ(getELFMachineType(String("/proc/self/exe")), ELF_MACHINE_X86_64);
#endif
}

TEST(WindowsHelpersTest, ELFMachineTypeRefusesMalformedFiles) {
    TempFiles files;
    // 19 bytes end in the middle of e_machine, one short of the 20 that suffice above.
    EXPECT_THROW(getELFMachineType(String(files.write("truncated.so", elfHeader(1, 62, 19)))), EOSException);
    EXPECT_THROW(getELFMachineType(String(files.write("empty.so", {}))), EOSException);
    std::vector<uint8> badMagic = elfHeader(1, 62);
    badMagic[1] = 'e';
    const std::vector<uint8> badOrder = elfHeader(0, 62);
    for (const auto& [name, bytes] : {std::pair{"magic", badMagic}, std::pair{"order", badOrder}}) {
        try {
            getELFMachineType(String(files.write(name, bytes)));
            ADD_FAILURE() << name << ": no exception";
        } catch (const EOSException&) {
            ADD_FAILURE() << name << ": wrong exception";
        } catch (const IOException& e) {
            EXPECT_EQ(e.getMessage().toStdString(), "Not an ELF file") << name;
        }
    }
    // A PE module is no ELF object and vice versa.
    EXPECT_THROW(getELFMachineType(String(files.write("pe.dll", peImage(0x8664)))), IOException);
    EXPECT_THROW(getPEMachineType(String(files.write("elf.so", elfHeader(1, 62, 400)))), IOException);
    EXPECT_THROW(getELFMachineType(String("/nonexistent-dir/plugin.so")), IOException);
}

// --- Rectangles and monitors ---

const Rect WORK_AREA{100, 50, 900, 650}; // 800 x 600

TEST(WindowsHelpersTest, FitRectToWorkArea) {
    struct Case {
        Rect in;
        Rect out;
        const char* what;
    };
    // The size is kept in every case. {850, 300, 1050, 400} is 200 wide, so a right edge at 900
    // puts the left at 700. Where the size exceeds the work area, left and top are aligned and the
    // rest hangs over.
    const Case cases[] = {
        {{200, 100, 400, 300}, {200, 100, 400, 300}, "inside: unchanged"},
        {{100, 50, 900, 650}, {100, 50, 900, 650}, "exactly the work area"},
        {{0, 0, 1000, 700}, {100, 50, 1100, 750}, "larger than the work area: aligned left and top"},
        {{-500, -500, -300, -300}, {100, 50, 300, 250}, "far left and above: clamped to the edges"},
        {{2000, 2000, 2200, 2200}, {700, 450, 900, 650}, "far right and below: clamped to the edges"},
        {{850, 300, 1050, 400}, {700, 300, 900, 400}, "sticking out right: moved in"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fitRectToWorkArea(c.in, WORK_AREA), c.out) << c.what;
    }
}

TEST(WindowsHelpersTest, KeepRectOnWorkArea) {
    struct Case {
        Rect in;
        Rect out;
        const char* what;
    };
    // Here a rectangle may stay partly outside. It is pulled in when it sticks out a little (50
    // pixels) or shows too little (900 - 870 = 30), but stays when it hangs out by 150 or 200 with
    // 50 or 200 still visible.
    const Case cases[] = {
        {{200, 100, 400, 300}, {200, 100, 400, 300}, "inside: unchanged"},
        {{50, 100, 450, 300}, {100, 100, 500, 300}, "50 pixels out to the left: moved inside"},
        {{-100, 100, 300, 300}, {-100, 100, 300, 300}, "200 pixels out to the left, rest inside: stays"},
        {{870, 100, 1070, 300}, {700, 100, 900, 300}, "fewer than 40 pixels visible on the right: moved"},
        {{200, -200, 400, 80}, {200, 50, 400, 330}, "only 30 pixels visible at the top: moved down"},
        {{200, 600, 400, 800}, {200, 600, 400, 800}, "150 pixels out at the bottom but 50 visible: stays"},
    };
    for (const Case& c : cases) {
        const Rect result = keepRectOnWorkArea(c.in, WORK_AREA);
        EXPECT_EQ(result, c.out) << c.what;
    }
}

TEST(WindowsHelpersTest, MonitorFunctionsUseTheInstalledWorkArea) {
    struct FakeProvider : WorkAreaProvider {
        Rect getWorkArea(const Rect& rect) const override {
            mAsked = rect;
            return WORK_AREA;
        }
        // Mutable because getWorkArea is const yet has to record what it was asked.
        mutable Rect mAsked;
    };
    Rect rect{0, 0, 1000, 100};
    fitRectToMonitor(rect);
    EXPECT_EQ(rect, (Rect{0, 0, 1000, 100})) << "the default work area holds it";

    FakeProvider provider;
    setWorkAreaProvider(&provider);
    rect = Rect{0, 0, 1000, 100};
    fitRectToMonitor(rect);
    EXPECT_EQ(provider.mAsked, (Rect{0, 0, 1000, 100}));
    // The width of 1000 exceeds the 800 available, so the left edge goes to 100 and the width
    // stays; the height of 100 fits and just moves down to 50.
    EXPECT_EQ(rect, (Rect{100, 50, 1100, 150}));
    rect = Rect{50, 100, 450, 300};
    keepRectOnMonitor(rect);
    EXPECT_EQ(rect, (Rect{100, 100, 500, 300}));
    // The provider is a local object, so it must be uninstalled before the scope ends; passing
    // null brings back the default work area.
    setWorkAreaProvider(nullptr);
    EXPECT_EQ(getWorkArea(rect), DEFAULT_WORK_AREA);
}

// --- GUID text and COM ---

TEST(WindowsHelpersTest, GuidToStringWritesTheLastBytesInMemoryOrder) {
    const Guid guid{0x01234567u, 0x89ab, 0xcdef, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xf7}};
    EXPECT_EQ(guidToString(guid).toStdString(), "01234567-89ab-cdef-0011-2233445566f7");
    EXPECT_EQ(guidToString(Guid{}).toStdString(), "00000000-0000-0000-0000-000000000000");
    initializeComForThread();
    uninitializeComForThread();
}

} // namespace
