/*
 * Turns the bytes of a VST 2 program or bank file into a Vst2PresetFile and back. Reading goes
 * through one Reader whose position moves on with each field, so the order of calls in read() is
 * the file layout, and the version field settles the byte order of the numbers behind it.
 * readFile() gathers the bytes and passes them to read(). Writing appends to the single vector of
 * a Writer, and writeProgram() serves both a lone program file and the records inside a
 * parameter-form bank.
 */
#include "pluginhost/lib/vst2/Vst2PresetFile.h"

#include "base/core/Exception.h"
#include "base/core/FileStreams.h"

#include <cstring>
#include <string>

namespace engine {

using base::core::EOSException;
using base::core::IOException;
using base::core::String;

namespace {

constexpr char kChunkMagic[] = "CcnK";
constexpr int32 kProgramNameBytes = 28;
constexpr int32 kBankReservedBytes = 124;

/// Reads fields from the file's bytes, each checked against what is left.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : mBytes(bytes) {}

    std::size_t left() const { return mBytes.size() - mPosition; }
    // Hands out a pointer into the caller's bytes without copying, so it stays valid only as long
    // as they do. The length is compared before the position moves, so a refused read consumes
    // nothing.
    const std::uint8_t* take(std::size_t count) {
        if (count > left()) {
            throw EOSException(String("the file ends inside a field"));
        }
        const std::uint8_t* at = mBytes.data() + mPosition;
        mPosition += count;
        return at;
    }
    std::uint32_t bigEndian() {
        const std::uint8_t* b = take(4);
        return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    }
    int32 number() {
        const std::uint32_t raw = bigEndian();
        // The bytes are first joined as big-endian and then swapped if needed: 01 00 00 00 gives
        // 0x01000000, which becomes 1 in a little-endian file.
        return static_cast<int32>(mLittleEndian ? __builtin_bswap32(raw) : raw);
    }
    float value() {
        const int32 bits = number();
        float result;
        // Copies the bit pattern instead of converting the number, so 0x3F800000 becomes 1.0. The
        // byte order was already handled by number().
        std::memcpy(&result, &bits, sizeof result);
        return result;
    }
    bool magicIs(const char* expected) {
        // The four bytes are consumed whether they match or not, so the next field follows in
        // either case.
        return std::memcmp(take(4), expected, 4) == 0;
    }
    /// Reads the version field and takes the byte order from it.
    int32 version() {
        // Peeks at the first byte without consuming it; number() then reads the same four bytes.
        // Version 1 is stored as 00 00 00 01 in a big-endian file and as 01 00 00 00 in a
        // little-endian one. With fewer than four bytes left the flag stays false and number()
        // throws.
        mLittleEndian = left() >= 4 && mBytes[mPosition] != 0;
        return number();
    }
    /// A size or count from the file that must fit into what is left at `unit` bytes each.
    std::size_t bounded(int32 count, std::size_t unit, const char* what) {
        if (count < 0) {
            throw IOException(String(std::string(what) + " is negative"));
        }
        // Dividing what is left, rather than multiplying the count, cannot overflow. With 10 bytes
        // left and 4 bytes per value, 10 / 4 = 2, so a count of 3 is refused.
        if (static_cast<std::size_t>(count) > left() / unit) {
            throw IOException(String(std::string(what) + " " + std::to_string(count) + " exceeds the " +
                                     std::to_string(left()) + " bytes left in the file"));
        }
        return static_cast<std::size_t>(count);
    }

private:
    std::span<const std::uint8_t> mBytes;
    std::size_t mPosition = 0;
    bool mLittleEndian = false;
};

void readValues(Reader& in, int32 count, std::vector<float>& values) {
    // The count is checked before the vector grows, so an absurd count throws instead of
    // allocating.
    values.resize(in.bounded(count, 4, "Parameter count"));
    for (float& value : values) {
        value = in.value();
    }
}

void readChunk(Reader& in, std::vector<std::uint8_t>& chunk) {
    const int32 size = in.number();
    if (size < 0) {
        throw IOException(String("Data size is negative"));
    }
    const std::size_t count = in.bounded(size, 1, "Data size");
    const std::uint8_t* bytes = in.take(count);
    chunk.assign(bytes, bytes + count);
}

void readName(Reader& in, std::array<char, 29>& name) {
    std::memcpy(name.data(), in.take(kProgramNameBytes), kProgramNameBytes);
    // The file's 28 bytes may hold no terminating zero; the 29th element supplies one.
    name[kProgramNameBytes] = 0;
}

/// A program record inside a parameter-form bank.
Vst2PresetFile readBankProgram(Reader& in, int32 index) {
    const bool chunkMagic = in.magicIs(kChunkMagic);
    in.number(); // byte size, not trusted
    const bool formatMagic = in.magicIs("FxCk");
    if (!chunkMagic || !formatMagic) {
        throw IOException(String("Incorrect program format id for progam " + std::to_string(index)));
    }
    Vst2PresetFile program;
    // A record has no byte-order sign of its own. Its version is read with number(), in the order
    // that version() found in the bank's header.
    program.mVersion = in.number();
    program.mUniqueId = in.number();
    program.mPluginVersion = in.number();
    program.mCount = in.number();
    readName(in, program.mName);
    readValues(in, program.mCount, program.mValues);
    return program;
}

/// Writes big-endian fields.
class Writer {
public:
    void magic(const char* text) { mBytes.insert(mBytes.end(), text, text + 4); }
    void number(std::uint32_t v) {
        const std::uint8_t b[4] = {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
        mBytes.insert(mBytes.end(), b, b + 4);
    }
    void value(float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        number(bits);
    }
    void bytes(const void* data, std::size_t count) {
        const auto* b = static_cast<const std::uint8_t*>(data);
        mBytes.insert(mBytes.end(), b, b + count);
    }
    void zeros(std::size_t count) { mBytes.insert(mBytes.end(), count, 0); }
    std::vector<std::uint8_t> mBytes;
};

void writeProgram(Writer& out, const Vst2PresetFile& program, int32 version) {
    out.magic(kChunkMagic);
    // The size counts what follows the size field: magic, four numbers and the name make 4 + 16 +
    // 28 = 48 bytes, plus 4 per value. The chunk form adds a 4-byte length, hence 52 plus the
    // chunk. A program with 10 values gives 88.
    out.number(program.mIsChunk ? 52 + static_cast<std::uint32_t>(program.mChunk.size())
                                : 48 + 4 * static_cast<std::uint32_t>(program.mValues.size()));
    out.magic(program.mIsChunk ? "FPCh" : "FxCk");
    out.number(static_cast<std::uint32_t>(version));
    out.number(static_cast<std::uint32_t>(program.mUniqueId));
    out.number(static_cast<std::uint32_t>(program.mPluginVersion));
    out.number(static_cast<std::uint32_t>(program.mCount));
    // Writes 28 of the 29 characters; the terminating zero in memory is not part of the format.
    out.bytes(program.mName.data(), kProgramNameBytes);
    if (program.mIsChunk) {
        out.number(static_cast<std::uint32_t>(program.mChunk.size()));
        out.bytes(program.mChunk.data(), program.mChunk.size());
    } else {
        for (float v : program.mValues) {
            out.value(v);
        }
    }
}

} // namespace

Vst2PresetFile Vst2PresetFile::read(std::span<const std::uint8_t> bytes, const String& path, bool chunkForm,
                                    int32 maxPrograms) {
    Reader in(bytes);
    if (!in.magicIs(kChunkMagic)) {
        Reader again(bytes);
        throw IOException(String("Invalid format id: " + std::to_string(static_cast<int32>(again.bigEndian()))));
    }
    // Read in a fixed order because the file's byte order is not known yet. The call is needed to
    // step over the field.
    in.bigEndian(); // byte size, not trusted
    Vst2PresetFile file;
    const std::uint8_t* magic = in.take(4);
    if (std::memcmp(magic, "FxCk", 4) == 0 || std::memcmp(magic, "FPCh", 4) == 0) {
        file.mKind = kProgram;
        // The second character tells the forms apart: P in FPCh, x in FxCk. For banks it is B in
        // FBCh and x in FxBk.
        file.mIsChunk = magic[1] == 'P';
    } else if (std::memcmp(magic, "FxBk", 4) == 0 || std::memcmp(magic, "FBCh", 4) == 0) {
        file.mKind = kBank;
        file.mIsChunk = magic[1] == 'B';
    } else {
        // An unknown magic is given the form the caller did not ask for, so the comparison below
        // refuses it with the same message as a wrong form.
        file.mIsChunk = !chunkForm;
    }
    if (file.mIsChunk != chunkForm) {
        throw IOException(String("Error loading vst2 bank/preset: " + path.toStdString()));
    }
    // Must come before the other numbers, since it sets the byte order they are read in.
    file.mVersion = in.version();
    file.mUniqueId = in.number();
    file.mPluginVersion = in.number();
    file.mCount = in.number();
    if (file.mKind == kProgram) {
        readName(in, file.mName);
        if (file.mIsChunk) {
            readChunk(in, file.mChunk);
        } else {
            // A short file is refused rather than loading part of the values.
            readValues(in, file.mCount, file.mValues);
        }
        return file;
    }
    file.mCurrentProgram = in.number();
    in.take(kBankReservedBytes);
    if (file.mIsChunk) {
        readChunk(in, file.mChunk);
        return file;
    }
    // A negative count or limit makes the loop run zero times. mCount keeps the file's number even
    // when fewer records are read.
    const int32 programs = std::min(file.mCount, maxPrograms);
    for (int32 i = 0; i < programs; ++i) {
        file.mPrograms.push_back(readBankProgram(in, i));
    }
    return file;
}

Vst2PresetFile Vst2PresetFile::readFile(const String& path, bool chunkForm, int32 maxPrograms) {
    base::core::SmartPtr<base::core::FileInputStream> in = base::core::FileInputStream::open(path);
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    for (;;) {
        const std::size_t got = in->read(buffer, sizeof buffer);
        if (got == 0) {
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    // Closed before parsing, so the exception for a malformed file is thrown with the file already
    // closed.
    in->close();
    return read(bytes, path, chunkForm, maxPrograms);
}

std::vector<std::uint8_t> Vst2PresetFile::write() const {
    Writer out;
    if (mKind == kProgram) {
        writeProgram(out, *this, mVersion);
        return std::move(out.mBytes);
    }
    out.magic(kChunkMagic);
    // Counted from behind the size field: magic and five numbers take 24 bytes and the reserved
    // block 124, which makes 148; the chunk length adds 4 for 152.
    std::uint32_t size = 152 + static_cast<std::uint32_t>(mChunk.size());
    if (!mIsChunk) {
        size = 148;
        for (const Vst2PresetFile& program : mPrograms) {
            // A nested record also brings its own magic and size field, so it takes 8 + 48 = 56
            // bytes plus its values.
            size += 56 + 4 * static_cast<std::uint32_t>(program.mValues.size());
        }
    }
    out.number(size);
    out.magic(mIsChunk ? "FBCh" : "FxBk");
    out.number(static_cast<std::uint32_t>(mVersion));
    out.number(static_cast<std::uint32_t>(mUniqueId));
    out.number(static_cast<std::uint32_t>(mPluginVersion));
    out.number(static_cast<std::uint32_t>(mCount));
    out.number(static_cast<std::uint32_t>(mCurrentProgram));
    out.zeros(kBankReservedBytes);
    if (mIsChunk) {
        out.number(static_cast<std::uint32_t>(mChunk.size()));
        out.bytes(mChunk.data(), mChunk.size());
    } else {
        for (const Vst2PresetFile& program : mPrograms) {
            writeProgram(out, program, 2);
        }
    }
    return std::move(out.mBytes);
}

} // namespace engine
