/*
 * Turns code points into bytes and back, one character at a time, for UTF-8, UTF-16, UTF-32 and
 * four 8-bit encodings. The text-level loops in TextEncoding call the virtual single-character
 * encode and decode, so an encoding supplies just those two and inherits the rest. Two exceptions
 * steer decoding: EOSException means the input ended and the loops catch it as the normal end of
 * the text, while TextDecodingException means malformed input and passes through to the caller.
 * The shared instances are constants that hold at most a byte order, so calls leave nothing behind
 * in them.
 */
#include "base/core/TextEncoding.h"

#include "base/core/Exception.h"
#include "base/core/InputStream.h"
#include "base/core/MemoryStreams.h"
#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/StringBuilder.h"

#include <cstring>

namespace base::core {

namespace {

/// Holds a constant-initialised instance whose destructor never runs, so an encoding stays usable by the
/// destructors of other static objects until the process ends.
template <class T> union NeverDestroyed {
    template <class... Args> constexpr explicit NeverDestroyed(Args... args) : value(args...) {}
    // T has a virtual and therefore non-trivial destructor, which would leave the union's implicit
    // destructor deleted. This empty body makes the union destructible without running T's
    // destructor.
    ~NeverDestroyed() {}
    T value;
};

// constinit makes the compiler reject an initialiser that would have to run at start-up, so static
// objects in other source files can use these instances whatever the initialisation order.
constinit const NeverDestroyed<UTF8Encoding> gUTF8;
constinit const NeverDestroyed<Latin1Encoding> gLatin1;
constinit const NeverDestroyed<ASCIIEncoding> gASCII;
constinit const NeverDestroyed<SafeASCIIEncoding> gSafeASCII;
constinit const NeverDestroyed<ExtendedASCIIEncoding> gExtendedASCII;
constinit const NeverDestroyed<UTF16Encoding> gUTF16LittleEndian(LittleEndian);
constinit const NeverDestroyed<UTF16Encoding> gUTF16BigEndian(BigEndian);
constinit const NeverDestroyed<UTF32Encoding> gUTF32LittleEndian(LittleEndian);
constinit const NeverDestroyed<UTF32Encoding> gUTF32BigEndian(BigEndian);

/// Code points gathered on the stack before they are appended to the builder in one go.
constexpr int kDecodeBlockSize = 4096;

/// Reads one UTF-8 continuation byte; the end of the stream inside a sequence is malformed input.
uint8 readContinuation(InputStream& in) {
    try {
        // Used for the bytes after the lead byte only. The lead byte is read directly, so that an
        // end of stream there stays an EOSException.
        return in.readByte();
    } catch (const EOSException&) {
        // Without this translation the text-level loops would take a cut-off sequence for a normal
        // end: E2 82 followed by the end of the stream would silently lose a character.
        throw TextDecodingException("Unexpected end of string");
    }
}

/// Raises unless the byte has the continuation form 10xxxxxx.
void checkContinuation(uint8 byte) {
    // Keeps the top two bits, so 0x80 to 0xBF pass; 0xC3 gives 0xC0 and 0x41 gives 0x40, and both
    // raise.
    if ((byte & 0xC0) != 0x80)
        throw TextDecodingException("Invalid UTF8 encoding");
}

/// The TextEncodingException for a code point an 8-bit encoding cannot hold.
TextEncodingException unencodable(char32 c, const char* formatName) {
    // Builds the exception and leaves the throw to the caller.
    StringBuilder message;
    message << "Character '" << c << "' cannot be encoded in " << formatName << " format";
    return TextEncodingException(String(message));
}

/// Writes the 8-bit code point, or `replacement` when it is not below `limit`.
void encodeByte(char32 c, char32 limit, uint8 replacement, OutputStream& out) {
    // The limit must not exceed 256, or the cast would cut off high bits of an accepted code
    // point.
    out.writeByte(c < limit ? static_cast<uint8>(c) : replacement);
}

DecodedCharacter single(char32 c) {
    DecodedCharacter result;
    // extra keeps its default 0, which tells callers to ignore second.
    result.first = c;
    return result;
}

} // namespace

// --- TextEncoding ---------------------------------------------------------------------------------------------

void TextEncoding::encode(const char* text, OutputStream& out) const {
    if (text == nullptr)
        return;
    // The length from strlen leaves the terminating 0 out, so it is never encoded.
    MemoryInputStream in(text, std::strlen(text));
    while (!in.isAtEnd()) {
        // UTF-8 decoding returns exactly one code point, so extra needs no check here. If it
        // raises midway, the characters before the bad one have already been written to out.
        DecodedCharacter character = gUTF8.value.decode(in);
        encode(character.first, out);
    }
}

void TextEncoding::encode(const String& text, OutputStream& out) const {
    const int32 length = text.length();
    for (int32 i = 0; i < length; ++i)
        encode(text.charAt(i), out);
}

// The limit applies to kept code points, not to characters read. With count 3, the Latin-1 bytes
// 41 00 42 43 are all consumed and give "ABC"; count 0 reads nothing.
String TextEncoding::decode(InputStream& in, int count) const {
    StringBuilder builder;
    char32 block[kDecodeBlockSize];
    int blockLength = 0;
    int kept = 0;
    auto keep = [&](char32 c) {
        // Returns before kept is raised, so a dropped 0 does not use up the count.
        if (c == 0)
            return;
        block[blockLength++] = c;
        ++kept;
        // Flushing as soon as the block is full keeps the next write to block[blockLength] in
        // bounds.
        if (blockLength == kDecodeBlockSize) {
            builder.append(block, blockLength);
            blockLength = 0;
        }
    };
    try {
        while (count < 0 || kept < count) {
            DecodedCharacter character = decode(in);
            keep(character.first);
            // A pair can straddle the limit. Its second code point is then discarded, although its
            // bytes have already left the stream.
            if (character.extra != 0 && (count < 0 || kept < count))
                keep(character.second);
        }
    } catch (const EOSException&) {
        // The end of the stream ends the text.
    }
    // Reached both at the limit and at the end of the stream, and appends the partly filled block
    // that keep has not flushed.
    builder.append(block, blockLength);
    return String(builder);
}

String TextEncoding::decodeUntil(InputStream& in, char32 terminator, int maxCharacters) const {
    StringBuilder builder;
    try {
        // The builder's length can serve as the count because a 0 ends the text here instead of
        // being skipped.
        while (maxCharacters < 0 || builder.length() < maxCharacters) {
            DecodedCharacter character = decode(in);
            const char32 codePoints[2] = {character.first, character.second};
            // extra is 0 or 1, so this visits first alone or first and then second. In UTF-16,
            // D800 followed by 000A with terminator 0x0A keeps D800 and then stops.
            for (int i = 0; i <= character.extra; ++i) {
                if (codePoints[i] == terminator || codePoints[i] == 0)
                    return String(builder);
                builder.append(codePoints[i]);
                // Stopping at the limit leaves a following terminator unread: with a limit of 3,
                // "ABC" plus newline returns "ABC" and the newline is still in the stream. A limit
                // of -1 never matches a length.
                if (builder.length() == maxCharacters)
                    return String(builder);
            }
        }
    } catch (const EOSException&) {
        // The end of the stream ends the text.
    }
    return String(builder);
}

const TextEncoding& TextEncoding::utf8() {
    return gUTF8.value;
}

const TextEncoding& TextEncoding::latin1() {
    return gLatin1.value;
}

const TextEncoding& TextEncoding::ascii() {
    return gASCII.value;
}

const TextEncoding& TextEncoding::utf16LittleEndian() {
    return gUTF16LittleEndian.value;
}

const TextEncoding& TextEncoding::utf16BigEndian() {
    return gUTF16BigEndian.value;
}

const TextEncoding& TextEncoding::utf32LittleEndian() {
    return gUTF32LittleEndian.value;
}

const TextEncoding& safeASCIIEncoding() {
    return gSafeASCII.value;
}

const TextEncoding& extendedASCIIEncoding() {
    return gExtendedASCII.value;
}

const TextEncoding& utf32BigEndianEncoding() {
    return gUTF32BigEndian.value;
}

// --- UTF-8 ----------------------------------------------------------------------------------------------------

void UTF8Encoding::encode(char32 c, OutputStream& out) const {
    if (c < 0x80) {
        out.writeByte(static_cast<uint8>(c));
    } else if (c <= 0x7FF) {
        out.writeByte(static_cast<uint8>(0xC0 | (c >> 6)));
        out.writeByte(static_cast<uint8>(0x80 | (c & 0x3F)));
    } else if (c <= 0xFFFF) {
        // U+20AC takes this branch: 0x20AC >> 12 is 2, giving E2, the middle six bits are 2,
        // giving 82, and the low six are 0x2C, giving AC. Surrogate values are written the same
        // way, without a check.
        out.writeByte(static_cast<uint8>(0xE0 | (c >> 12)));
        out.writeByte(static_cast<uint8>(0x80 | ((c >> 6) & 0x3F)));
        out.writeByte(static_cast<uint8>(0x80 | (c & 0x3F)));
    } else if (c <= 0x10FFFF) {
        // U+1F600 becomes F0 9F 98 80.
        out.writeByte(static_cast<uint8>(0xF0 | (c >> 18)));
        out.writeByte(static_cast<uint8>(0x80 | ((c >> 12) & 0x3F)));
        out.writeByte(static_cast<uint8>(0x80 | ((c >> 6) & 0x3F)));
        out.writeByte(static_cast<uint8>(0x80 | (c & 0x3F)));
    }
    // Above U+10FFFF nothing can be written.
}

DecodedCharacter UTF8Encoding::decode(InputStream& in) const {
    // An EOSException from this read is left alone, since the stream ended between two characters.
    const uint8 lead = in.readByte();
    if (lead < 0x80)
        return single(lead);
    if ((lead & 0xE0) == 0xC0) {
        const uint8 c1 = readContinuation(in);
        checkContinuation(c1);
        // C3 A9 gives 3 << 6 = 0xC0, combined with 0x29 to U+00E9.
        return single((char32(lead & 0x1F) << 6) | (c1 & 0x3F));
    }
    if ((lead & 0xF0) == 0xE0) {
        // Both bytes are read before either is checked, so E2 41 at the end of the stream is
        // reported as an unexpected end, not as an invalid encoding.
        const uint8 c1 = readContinuation(in);
        const uint8 c2 = readContinuation(in);
        checkContinuation(c1);
        checkContinuation(c2);
        return single((char32(lead & 0x0F) << 12) | (char32(c1 & 0x3F) << 6) | (c2 & 0x3F));
    }
    if ((lead & 0xF8) == 0xF0) {
        const uint8 c1 = readContinuation(in);
        const uint8 c2 = readContinuation(in);
        const uint8 c3 = readContinuation(in);
        checkContinuation(c1);
        checkContinuation(c2);
        checkContinuation(c3);
        return single((char32(lead & 0x07) << 18) | (char32(c1 & 0x3F) << 12) | (char32(c2 & 0x3F) << 6) | (c3 & 0x3F));
    }
    // Reached by a continuation byte in lead position (0x80 to 0xBF) and by 0xF8 to 0xFF.
    throw TextDecodingException("Invalid UTF8 encoding");
}

int UTF8Encoding::minBytesPerCharacter() const {
    return 1;
}

int UTF8Encoding::sizingFactor() const {
    return 4;
}

size_t UTF8Encoding::byteLength(const void* text) const {
    return std::strlen(static_cast<const char*>(text));
}

// --- UTF-16 ---------------------------------------------------------------------------------------------------

void UTF16Encoding::encode(char32 c, OutputStream& out) const {
    if (c < 0x10000) {
        out.writeInt16(static_cast<int16>(c), mEndianMode);
    } else {
        // For U+1F600 the offset is 0xF600, whose upper bits 0x3D give the high surrogate D83D.
        out.writeInt16(static_cast<int16>(0xD800 + ((c - 0x10000) >> 10)), mEndianMode);
        // Subtracting 0x10000 does not change the low ten bits, so c is used directly: 0x1F600 &
        // 0x3FF is 0x200, giving DE00.
        out.writeInt16(static_cast<int16>(0xDC00 | (c & 0x3FF)), mEndianMode);
    }
}

DecodedCharacter UTF16Encoding::decode(InputStream& in) const {
    // Going through uint16 prevents sign extension; D83D would otherwise widen to FFFFD83D and
    // miss the surrogate range.
    const char32 high = static_cast<uint16>(in.readInt16(mEndianMode));
    // A low surrogate with no high one before it also leaves here, as a code point of its own.
    if (high < 0xD800 || high > 0xDBFF)
        return single(high);
    char32 low;
    try {
        low = static_cast<uint16>(in.readInt16(mEndianMode));
    } catch (const EOSException&) {
        // Unlike a cut-off UTF-8 sequence, a high surrogate at the end of the stream is no error
        // and is returned alone.
        return single(high);
    }
    // D83D DE00 gives (0x3D << 10) | 0x200 = 0xF600, plus 0x10000 is U+1F600.
    if (low >= 0xDC00 && low <= 0xDFFF)
        return single((((high - 0xD800) << 10) | (low - 0xDC00)) + 0x10000);
    // The second unit is already consumed, so it is handed back beside the first instead of being
    // lost.
    DecodedCharacter result;
    result.first = high;
    result.second = low;
    result.extra = 1;
    return result;
}

int UTF16Encoding::minBytesPerCharacter() const {
    return 2;
}

int UTF16Encoding::sizingFactor() const {
    return 2;
}

size_t UTF16Encoding::byteLength(const void* text) const {
    // The text must be aligned for 16-bit access and end with a 16-bit 0. Byte order does not
    // matter, as 0 reads the same in both.
    const char16_t* units = static_cast<const char16_t*>(text);
    size_t count = 0;
    while (units[count] != 0)
        ++count;
    return count * 2;
}

// --- UTF-32 ---------------------------------------------------------------------------------------------------

void UTF32Encoding::encode(char32 c, OutputStream& out) const {
    out.writeInt32(static_cast<int32>(c), mEndianMode);
}

DecodedCharacter UTF32Encoding::decode(InputStream& in) const {
    return single(static_cast<char32>(in.readInt32(mEndianMode)));
}

int UTF32Encoding::minBytesPerCharacter() const {
    return 4;
}

int UTF32Encoding::sizingFactor() const {
    return 4;
}

size_t UTF32Encoding::byteLength(const void* text) const {
    // Needs 32-bit alignment and a 32-bit 0 at the end; single 0 bytes inside a unit do not stop
    // the count.
    const char32_t* units = static_cast<const char32_t*>(text);
    size_t count = 0;
    while (units[count] != 0)
        ++count;
    return count * 4;
}

// --- 8-bit encodings ------------------------------------------------------------------------------------------

void Latin1Encoding::encode(char32 c, OutputStream& out) const {
    // U+00E9 is written as E9, while U+20AC becomes '?'.
    encodeByte(c, 256, '?', out);
}

DecodedCharacter Latin1Encoding::decode(InputStream& in) const {
    return single(in.readByte());
}

int Latin1Encoding::minBytesPerCharacter() const {
    return 1;
}

int Latin1Encoding::sizingFactor() const {
    return 4;
}

size_t Latin1Encoding::byteLength(const void* text) const {
    return std::strlen(static_cast<const char*>(text));
}

void ASCIIEncoding::encode(char32 c, OutputStream& out) const {
    // Raised before anything is written for this character; in a text-level encode the characters
    // before it are already in the stream.
    if (c >= 128)
        throw unencodable(c, "ASCII");
    out.writeByte(static_cast<uint8>(c));
}

DecodedCharacter ASCIIEncoding::decode(InputStream& in) const {
    const uint8 byte = in.readByte();
    if (byte >= 128) {
        StringBuilder message;
        message << "Invalid ASCII byte: ";
        // The cast makes the byte a number for the base-16 append.
        message.append(static_cast<int32>(byte), 16);
        throw TextDecodingException(String(message));
    }
    return single(byte);
}

int ASCIIEncoding::minBytesPerCharacter() const {
    return 1;
}

int ASCIIEncoding::sizingFactor() const {
    return 1;
}

size_t ASCIIEncoding::byteLength(const void* text) const {
    return std::strlen(static_cast<const char*>(text));
}

void SafeASCIIEncoding::encode(char32 c, OutputStream& out) const {
    encodeByte(c, 128, '?', out);
}

DecodedCharacter SafeASCIIEncoding::decode(InputStream& in) const {
    const uint8 byte = in.readByte();
    // Each byte yields one code point, so a replaced byte does not shift the characters after it.
    return single(byte < 128 ? byte : char32('?'));
}

int SafeASCIIEncoding::minBytesPerCharacter() const {
    return 1;
}

int SafeASCIIEncoding::sizingFactor() const {
    return 1;
}

size_t SafeASCIIEncoding::byteLength(const void* text) const {
    return std::strlen(static_cast<const char*>(text));
}

void ExtendedASCIIEncoding::encode(char32 c, OutputStream& out) const {
    // The only difference from Latin1Encoding in conversion: a code point that does not fit raises
    // instead of turning into '?'.
    if (c >= 256)
        throw unencodable(c, "Extended ASCII");
    out.writeByte(static_cast<uint8>(c));
}

DecodedCharacter ExtendedASCIIEncoding::decode(InputStream& in) const {
    return single(in.readByte());
}

int ExtendedASCIIEncoding::minBytesPerCharacter() const {
    return 1;
}

int ExtendedASCIIEncoding::sizingFactor() const {
    return 1;
}

size_t ExtendedASCIIEncoding::byteLength(const void* text) const {
    return std::strlen(static_cast<const char*>(text));
}

} // namespace base::core
