/*
 * Reads and writes WAV files, in the plain RIFF form and the 64-bit RF64 form, converting between
 * the stored sample formats and float channels. Opening an existing file walks its chunks, checks
 * the format and limits the frame count to the bytes present. Creating one writes a provisional
 * header, which flush refreshes and close replaces with the final ids and sizes. mDataOffset,
 * mBlockAlign and mFrameCount locate the samples, and writes seek from them instead of relying on
 * the current file position. A file that is still growing is followed with pollLength.
 */
#include "engine/core/media/WaveSampleFile.h"

#include "base/core/Exception.h"
#include "base/core/StringBuilder.h"
#include "engine/core/dsp/SampleFormatConversion.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace engine {

using base::core::int16;
using base::core::IOException;
using base::core::String;
using base::core::StringBuilder;
using base::core::uint16;

namespace {

// Float samples are stored as the host's own floats, and the integer codes by plain stores.
static_assert(std::endian::native == std::endian::little, "WAV samples are little-endian");

// The two growing ids mark a header that is not final: writeHeader(false) stores them, and
// readHeader and pollLength take them to mean that the file is still being written.
constexpr uint32 kRiff = riffId("RIFF");
constexpr uint32 kRiffGrowing = riffId("RREC");
constexpr uint32 kRf64 = riffId("RF64");
constexpr uint32 kRf64Growing = riffId("RR64");
constexpr uint32 kWave = riffId("WAVE");
constexpr uint32 kJunk = riffId("JUNK");
constexpr uint32 kDs64 = riffId("ds64");
constexpr uint32 kFmt = riffId("fmt ");
constexpr uint32 kData = riffId("data");

/// Size of the "JUNK"/"ds64" payload at offset 12.
constexpr uint32 kSizeSlotBytes = 28;
/// Where the size slot's chunk header starts.
constexpr int64 kSizeSlotOffset = 12;
/// Where the "fmt " chunk header of a written file starts.
constexpr int64 kFormatOffset = 48;
/// Bytes of the "fmt " payload written.
constexpr uint32 kFormatBytesWritten = 16;
/// Sizes from this on need the 64-bit ids.
constexpr uint64 k4GiB = uint64(1) << 32;

constexpr uint16 kTagPcm = 1;
constexpr uint16 kTagFloat = 3;
constexpr uint16 kTagExtensible = 0xFFFE;
/// The part of the extensible sub-format GUID after its first field, as stored.
constexpr uint8 kSubFormatBase[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

/// Bytes of zeros written at a time by writeSilence.
constexpr int64 kSilenceChunkBytes = 256 * 1024;

// Bits above the low 16 are dropped. Storing single bytes lets the target lie at any address,
// aligned or not.
void putLE16(uint8* at, uint32 value) {
    at[0] = static_cast<uint8>(value);
    at[1] = static_cast<uint8>(value >> 8);
}
void putLE32(uint8* at, uint32 value) {
    putLE16(at, value & 0xFFFF);
    putLE16(at + 2, value >> 16);
}
void putLE64(uint8* at, uint64 value) {
    putLE32(at, static_cast<uint32>(value));
    putLE32(at + 4, static_cast<uint32>(value >> 32));
}

/// Frames converted per staging-buffer fill when writing, so the buffer stays small and is reused.
constexpr int64 kWriteChunkFrames = 16384;

/// Converts `count` samples from source[i × sourceStride] to file samples of `format` at byte
/// out[(destinationStart + i × destinationStride) × bytes per sample]: x × 2^(bits − 1) rounded to nearest (ties to
/// even) in single precision and limited to the format's range, NaN 0; floats are copied.
void encodeSamples(SampleFormat format, const float* source, int32 sourceStride, uint8* out, int32 destinationStride,
                   int32 destinationStart, int32 count) {
    // The 16-bit, 32-bit and float cases store whole values through a cast pointer, so `out` must
    // be aligned for them. A format not listed writes nothing.
    switch (format) {
    case SampleFormat::Unsigned8:
        roundSamplesUint8(source, 0, sourceStride, out, destinationStride, destinationStart, count);
        break;
    case SampleFormat::Signed16:
        roundSamplesInt16(source, 0, sourceStride, reinterpret_cast<int16*>(out), destinationStride, destinationStart,
                          count);
        break;
    case SampleFormat::Signed24:
        roundSamplesInt24(source, 0, sourceStride, out, destinationStride, destinationStart, count);
        break;
    case SampleFormat::Signed32:
        roundSamplesInt32(source, 0, sourceStride, reinterpret_cast<int32*>(out), destinationStride, destinationStart,
                          count);
        break;
    case SampleFormat::Float32: {
        auto* target = reinterpret_cast<float*>(out);
        for (int32 i = 0; i < count; ++i)
            target[destinationStart + static_cast<std::ptrdiff_t>(destinationStride) * i] =
                source[static_cast<std::ptrdiff_t>(sourceStride) * i];
        break;
    }
    default:
        break;
    }
}

/// Reads one sample of format F as a float.
template <SampleFormat F> float decodeSample(const uint8* in) {
    if constexpr (F == SampleFormat::Unsigned8) {
        // The 8-bit codes are unsigned with 128 as zero: 0 gives -1.0, 128 gives 0.0 and 255 gives
        // 0.9921875.
        return static_cast<float>(static_cast<int32>(in[0]) - 128) / 128.0f;
    } else if constexpr (F == SampleFormat::Signed16) {
        return static_cast<float>(static_cast<int16>(readLE16(in))) / 32768.0f;
    } else if constexpr (F == SampleFormat::Signed24) {
        const uint32 raw =
            static_cast<uint32>(in[0]) | static_cast<uint32>(in[1]) << 8 | static_cast<uint32>(in[2]) << 16;
        // Moving the 24 bits to the top and shifting back arithmetically extends the sign:
        // 0xFFFFFF becomes 0xFFFFFF00 and then -1, and 0x800000 becomes -8388608, which scales to
        // -1.0.
        const int32 value = static_cast<int32>(raw << 8) >> 8;
        return static_cast<float>(value) / 8388608.0f;
    } else if constexpr (F == SampleFormat::Signed32) {
        // A double holds every 32-bit code exactly, so the only rounding is the final cast to
        // float.
        return static_cast<float>(static_cast<double>(static_cast<int32>(readLE32(in))) / 2147483648.0);
    } else {
        float x;
        // Copied rather than read through a cast pointer, since `in` need not be aligned for a
        // float.
        std::memcpy(&x, in, 4);
        return x;
    }
}

/// Converts `frames` frames of `blockAlign` bytes into the first `channels` channel arrays.
template <SampleFormat F>
void decodeFrames(const uint8* in, uint32 blockAlign, uint32 channels, int64 frames, SampleData& destination) {
    constexpr uint32 width = F == SampleFormat::Unsigned8  ? 1
                             : F == SampleFormat::Signed16 ? 2
                             : F == SampleFormat::Signed24 ? 3
                                                           : 4;
    if constexpr (F == SampleFormat::Float32) {
        // A frame of 8 bytes means two packed floats without padding; any other layout takes the
        // general loop at the end.
        if (channels == 2 && blockAlign == 8) {
            // Stereo floats, the common recording form: split four frames per step.
            float* left = destination.getChannel(0);
            float* right = destination.getChannel(1);
            const auto* samples = reinterpret_cast<const float*>(in);
            int64 frame = 0;
            for (; frame + 4 <= frames; frame += 4) {
                const __m128 first = _mm_loadu_ps(samples + 2 * frame);
                const __m128 second = _mm_loadu_ps(samples + 2 * frame + 4);
                // With first = L0 R0 L1 R1 and second = L2 R2 L3 R3, elements 0 and 2 of each give
                // L0 L1 L2 L3. The next line takes elements 1 and 3 for the right channel.
                _mm_storeu_ps(left + frame, _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)));
                _mm_storeu_ps(right + frame, _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)));
            }
            // Finishes the up to three frames that do not fill a step of four.
            for (; frame < frames; ++frame) {
                left[frame] = samples[2 * frame];
                right[frame] = samples[2 * frame + 1];
            }
            return;
        }
    }
    if constexpr (F == SampleFormat::Signed24) {
        // The test for frames is needed because the code after the loop stores to index frames -
        // 1.
        if (channels == 2 && blockAlign == 6 && frames > 0) {
            // Stereo 24-bit in one pass: each sample's three bytes taken by one 4-byte load (the fourth byte,
            // shifted out, belongs to the next sample), so every frame but the last reads inside the block.
            float* left = destination.getChannel(0);
            float* right = destination.getChannel(1);
            const auto sample = [](const uint8* at) {
                uint32 raw;
                std::memcpy(&raw, at, 4);
                return static_cast<float>(static_cast<int32>(raw << 8) >> 8) / 8388608.0f;
            };
            const uint8* source = in;
            // The load for the right sample covers bytes 3 to 6 of a 6-byte frame, one too many at
            // the end of the data. The last frame is therefore left to decodeSample, which touches
            // exactly three bytes per sample.
            for (int64 frame = 0; frame + 1 < frames; ++frame, source += 6) {
                left[frame] = sample(source);
                right[frame] = sample(source + 3);
            }
            left[frames - 1] = decodeSample<F>(source);
            right[frames - 1] = decodeSample<F>(source + 3);
            return;
        }
    }
    // Channel c starts c samples into the frame and steps by `blockAlign`, so padding at the end
    // of a frame is passed over. In 16-bit frames of three channels and 6 bytes, channel 2 is read
    // at bytes 4, 10 and 16.
    for (uint32 c = 0; c < channels; ++c) {
        float* target = destination.getChannel(c);
        const uint8* source = in + c * width;
        for (int64 frame = 0; frame < frames; ++frame, source += blockAlign)
            target[frame] = decodeSample<F>(source);
    }
}

/// Sum of the chunks' sizes on disk.
uint64 diskSize(const WaveSampleFile::ChunkList& chunks) {
    uint64 total = 0;
    for (const auto& chunk : chunks)
        total += chunk->diskSize();
    return total;
}

} // namespace

WaveSampleFile::WaveSampleFile() {
    std::memset(mFormatChunk, 0, sizeof mFormatChunk);
}

WaveSampleFile::~WaveSampleFile() = default;

void WaveSampleFile::fail(const String& text) const {
    throw IOException(StringBuilder(text) << ": " << mFile.getPath());
}

void WaveSampleFile::open(const String& path, int64 baseOffset, int32 mode) {
    // A range test, so it depends on SampleFileReadWrite and SampleFileCreate being the lowest and
    // highest mode values. It throws before the file now open is touched.
    if (mode < SampleFileReadWrite || mode > SampleFileCreate)
        throw IOException(StringBuilder("Invalid File mode: ") << path);
    // Closes only the underlying file. A file being written must be ended with close() before this
    // object is opened again, or its trailing chunks and final header are not written.
    mFile.close();
    mOpen = false;
    mGrowing = false;
    mRewritable = false;
    mSizeSlotOffset = -1;
    if (mode == SampleFileCreate) {
        mFile.setBaseOffset(0);
        mFile.open(path, File::ModeWrite);
        mOpenMode = mode;
        mOpen = true;
        mFrameCount = 0;
        try {
            // The header goes out at once, with the growing id and the leading chunks known now.
            // This fixes mDataOffset, so the leading chunks must not change size afterwards: a
            // later header would run over the first samples.
            mDataOffset = writeHeader(false);
        } catch (...) {
            mFile.close();
            mOpen = false;
            throw;
        }
        mSizeSlotOffset = kSizeSlotOffset;
        return;
    }
    mFile.setBaseOffset(baseOffset);
    mFile.open(path, mode == SampleFileReadWrite ? File::ModeReadWrite : File::ModeRead);
    String fault;
    bool accepted = false;
    try {
        // A refused header and a read error both end in `fault`, so the caller gets one kind of
        // exception with the path and the cause.
        accepted = readHeader(fault);
    } catch (const IOException& e) {
        fault = e.getMessage();
    }
    if (!accepted) {
        mFile.close();
        mOpen = false;
        throw IOException(StringBuilder("Could not read wav File header. ") << path << ": " << fault);
    }
    mOpen = true;
    mOpenMode = mode;
}

bool WaveSampleFile::readHeader(String& fault) {
    mLeadingChunks.clear();
    mTrailingChunks.clear();
    std::memset(mFormatChunk, 0, sizeof mFormatChunk);
    mDataOffset = 0;
    mFrameCount = 0;
    mGrowing = false;
    mRewritable = false;
    mSizeSlotOffset = -1;

    // Everything the header claims is measured against what the file holds from the base offset on.
    const int64 fileBytes = std::max<int64>(0, mFile.currentSize() - mFile.getBaseOffset());
    RiffHeader riff;
    try {
        riff = mFile.readRiffHeader();
    } catch (const IOException&) {
        fault = "file ends inside the RIFF header";
        return false;
    }
    if (riff.mId != kRiff && riff.mId != kRiffGrowing && riff.mId != kRf64 && riff.mId != kRf64Growing) {
        fault = StringBuilder("unknown top-level id ") << riffIdText(riff.mId);
        return false;
    }
    const bool wide = riff.mId == kRf64 || riff.mId == kRf64Growing;
    mGrowing = riff.mId == kRiffGrowing || riff.mId == kRf64Growing;
    // The size in the header leaves out the 8 bytes of the id and the size itself, so adding them
    // gives the position where the last chunk ends.
    int64 riffLength = static_cast<int64>(riff.mSize) + 8;

    bool formatParsed = false;
    bool dataSeen = false;
    bool ds64Seen = false;
    uint64 ds64DataBytes = 0;
    uint64 ds64Frames = 0;
    uint64 headerDataBytes = 0;
    // Tells whether the first two chunks lie exactly where writeHeader puts them. It feeds
    // mRewritable, which decides if the header may be written again.
    bool ownLayout = true;
    int chunkIndex = 0;
    String walkFault;
    while (mFile.position() < riffLength) {
        uint32 currentId = 0;
        try {
            const int64 headerPosition = mFile.position();
            const ChunkHeader chunk = mFile.readChunkHeader();
            currentId = chunk.mId;
            const int64 payloadPosition = headerPosition + 8;
            const int64 remaining = fileBytes - payloadPosition;
            if (chunkIndex == 0)
                ownLayout = headerPosition == kSizeSlotOffset && chunk.mSize == kSizeSlotBytes &&
                            (chunk.mId == kJunk || chunk.mId == kDs64);
            else if (chunkIndex == 1)
                ownLayout = ownLayout && headerPosition == kFormatOffset && chunk.mId == kFmt &&
                            chunk.mSize == kFormatBytesWritten;
            ++chunkIndex;

            if (chunk.mId == kData) {
                if (!formatParsed) {
                    fault = "\"data\" chunk before \"fmt \"";
                    return false;
                }
                if (wide && !ds64Seen) {
                    fault = "RF64 file without a \"ds64\" chunk before \"data\"";
                    return false;
                }
                mDataOffset = payloadPosition;
                // In the 64-bit form the size in the chunk's own header is ignored and the one
                // from "ds64" used, which is why that chunk has to come first.
                headerDataBytes = wide ? ds64DataBytes : chunk.mSize;
                dataSeen = true;
                // While the file grows, the bytes after the last flushed size are samples, not chunks.
                const uint64 padded = headerDataBytes + (headerDataBytes & 1);
                // When the samples reach the end of the file there is nothing left to walk.
                // Otherwise the walk goes on behind the pad byte to the trailing chunks: after 101
                // bytes of data the next chunk starts 102 bytes from the payload's start.
                if (mGrowing || remaining <= 0 || padded >= static_cast<uint64>(remaining))
                    break;
                mFile.seek(payloadPosition + static_cast<int64>(padded), File::FromBase);
            } else if (chunk.mId == kDs64) {
                uint8 bytes[kSizeSlotBytes] = {};
                mFile.readChunkData(bytes, kSizeSlotBytes);
                ds64Seen = true;
                // The payload starts with three 64-bit values, the RIFF size, the data bytes and
                // the frames, at the same places where writeHeader stores them.
                ds64DataBytes = readLE64(bytes + 8);
                ds64Frames = readLE64(bytes + 16);
                if (headerPosition == kSizeSlotOffset)
                    mSizeSlotOffset = headerPosition;
                // A 32-bit size with all bits set says that the real one is in this chunk. The
                // limit of the walk is raised to it, or chunks beyond 4 GiB would not be reached.
                if (wide && riff.mSize == 0xFFFFFFFF) {
                    // The walk ends at the end of the file anyway; the cap only keeps the sum in range.
                    riffLength = std::max(riffLength,
                                          static_cast<int64>(std::min<uint64>(readLE64(bytes), uint64(1) << 62)) + 8);
                    mFile.setLength(riffLength);
                }
            } else if (chunk.mId == kFmt) {
                std::memset(mFormatChunk, 0, sizeof mFormatChunk);
                mFile.readChunkData(mFormatChunk, kFormatChunkBytes);
                if (!parseFormat(fault))
                    return false;
                formatParsed = true;
            } else if (chunk.mId == kJunk && headerPosition == kSizeSlotOffset && chunk.mSize == kSizeSlotBytes) {
                // The header's own size slot, rewritten as "ds64" when the file reaches 4 GiB: not an extra chunk.
                mSizeSlotOffset = headerPosition;
                mFile.skipChunk();
            } else {
                // Tested before the allocation, so a damaged size cannot ask for up to 4 GiB of
                // memory. The chunks read so far are kept.
                if (remaining < 0 || chunk.mSize > static_cast<uint64>(remaining)) {
                    walkFault = StringBuilder("chunk ")
                                << riffIdText(chunk.mId) << " of " << static_cast<int64>(chunk.mSize)
                                << " bytes runs past the end of the file";
                    break;
                }
                auto raw = std::make_unique<WaveRawChunk>(chunk.mId, chunk.mSize);
                mFile.readFully(raw->data(), chunk.mSize);
                mFile.seek(payloadPosition + mFile.getChunkSize(), File::FromBase);
                (dataSeen ? mTrailingChunks : mLeadingChunks).push_back(std::move(raw));
            }
        } catch (const IOException&) {
            // A truncated file, or one that is still being written: keep what was read so far.
            walkFault = currentId == 0 ? String("file ends inside a chunk header")
                                       : String(StringBuilder("file ends inside chunk ") << riffIdText(currentId));
            break;
        }
    }
    // A walk that stops early is not an error in itself. Only a missing format refuses the file,
    // with the reason for the stop if there was one; a file without a "data" chunk opens with 0
    // frames.
    if (!formatParsed) {
        fault = walkFault.isEmpty() ? String("no \"fmt \" chunk") : walkFault;
        return false;
    }
    mOpen = true;
    if (dataSeen) {
        const uint64 headerFrames = wide ? ds64Frames : headerDataBytes / mBlockAlign;
        mFrameCount = framesHeld(headerFrames, headerDataBytes);
        // Rewriting is allowed only if writeHeader would put everything back in the same place:
        // the first two chunks match, nothing unaccounted for lies before the samples, and the
        // data size is what the frame count gives. A truncated file or one with padded frames
        // fails the last test.
        mRewritable = ownLayout && mDataOffset == kHeaderBytes + static_cast<int64>(diskSize(mLeadingChunks)) &&
                      dataBytes() == headerDataBytes;
    }
    return true;
}

bool WaveSampleFile::parseFormat(String& fault) {
    const uint16 tag = readLE16(mFormatChunk);
    const uint16 channels = readLE16(mFormatChunk + 2);
    const uint32 rate = readLE32(mFormatChunk + 4);
    const uint16 blockAlign = readLE16(mFormatChunk + 12);
    const uint16 bits = readLE16(mFormatChunk + 14);
    bool isFloat = tag == kTagFloat;
    bool isPcm = tag == kTagPcm;
    if (tag == kTagExtensible) {
        // The extensible form keeps the real format tag in the first four bytes of the sub-format
        // GUID, at offset 24. The remaining twelve bytes must equal the fixed base for that tag to
        // have its usual meaning.
        const uint32 subFormat = readLE32(mFormatChunk + 24);
        if (std::memcmp(mFormatChunk + 28, kSubFormatBase, sizeof kSubFormatBase) != 0 ||
            (subFormat != kTagPcm && subFormat != kTagFloat)) {
            fault = StringBuilder("unsupported extensible sub-format ") << static_cast<int64>(subFormat);
            return false;
        }
        isFloat = subFormat == kTagFloat;
        isPcm = subFormat == kTagPcm;
    }
    SampleFormat format;
    // The bit count alone does not settle the format: 32 bits are floats or integers depending on
    // the tag, and floats of any other width are refused.
    if (isFloat && bits == 32) {
        format = SampleFormat::Float32;
    } else if (isPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) {
        format = bits == 8    ? SampleFormat::Unsigned8
                 : bits == 16 ? SampleFormat::Signed16
                 : bits == 24 ? SampleFormat::Signed24
                              : SampleFormat::Signed32;
    } else if (isFloat || isPcm) {
        fault = StringBuilder(isFloat ? "float" : "PCM") << " samples of " << static_cast<int32>(bits) << " bits";
        return false;
    } else {
        fault = StringBuilder("unsupported format tag ") << static_cast<int32>(tag);
        return false;
    }
    if (channels == 0) {
        fault = "no channels";
        return false;
    }
    if (rate == 0) {
        // No frame has a time without a rate: every user would divide by it.
        fault = "sample rate 0";
        return false;
    }
    if (channels > SampleData::kMaxChannels) {
        fault = StringBuilder() << static_cast<int32>(channels) << " channels, at most "
                                << static_cast<int32>(SampleData::kMaxChannels) << " are supported";
        return false;
    }
    // The members are set only after every check has passed, so a refused format leaves the
    // previous values in place.
    mSampleFormat = format;
    mChannelCount = channels;
    mSampleRate = rate;
    // A declared frame size too small for its samples is raised, so frames cannot overlap and
    // divisions by mBlockAlign cannot meet 0. A larger one is kept, the rest being padding: stereo
    // 24-bit declared as 4 bytes becomes 6, declared as 8 stays 8.
    mBlockAlign = std::max<uint32>(blockAlign, channels * bytesPerSample(format));
    return true;
}

int64 WaveSampleFile::framesHeld(uint64 headerFrames, uint64 headerDataBytes) const {
    if (mBlockAlign == 0)
        return 0;
    const int64 present = std::max<int64>(0, mFile.currentSize() - mFile.getBaseOffset() - mDataOffset);
    // Takes the smallest of the frames claimed, the whole frames in the claimed bytes and the
    // whole frames on disk. With 4-byte frames, a claim of 1000 frames and 4000 bytes over 2002
    // bytes present gives 500.
    const uint64 frames =
        std::min({headerFrames, headerDataBytes / mBlockAlign, static_cast<uint64>(present) / mBlockAlign});
    return static_cast<int64>(frames);
}

uint64 WaveSampleFile::dataBytes() const {
    // Counts packed frames, without the padding mBlockAlign may include. After setFormat the two
    // agree.
    return static_cast<uint64>(mFrameCount) * mChannelCount * bytesPerSample(mSampleFormat);
}

int64 WaveSampleFile::writeHeader(bool final) {
    const uint64 leading = diskSize(mLeadingChunks);
    const uint64 data = dataBytes();
    const uint64 total = kHeaderBytes + leading + data + (data & 1) + diskSize(mTrailingChunks);
    // Decided by the size of the whole file, so in the narrow form each 32-bit size field is
    // certain to hold its value.
    const bool wide = total >= k4GiB;
    const uint32 sampleBytes = bytesPerSample(mSampleFormat);
    const uint32 blockAlign = mChannelCount * sampleBytes;

    std::vector<uint8> header(static_cast<std::size_t>(kHeaderBytes + leading), 0);
    uint8* at = header.data();
    putLE32(at, final ? (wide ? kRf64 : kRiff) : (wide ? kRf64Growing : kRiffGrowing));
    putLE32(at + 4, wide ? 0xFFFFFFFF : static_cast<uint32>(total - 8));
    putLE32(at + 8, kWave);
    // The slot is written in both forms, as "JUNK" while the sizes fit 32 bits and as "ds64" after
    // that. The samples therefore need not move when a recording passes 4 GiB.
    putLE32(at + 12, wide ? kDs64 : kJunk);
    putLE32(at + 16, kSizeSlotBytes);
    if (wide) {
        putLE64(at + 20, total - 8);
        putLE64(at + 28, data);
        putLE64(at + 36, static_cast<uint64>(mFrameCount));
    }
    putLE32(at + 48, kFmt);
    putLE32(at + 52, kFormatBytesWritten);
    putLE16(at + 56, mSampleFormat == SampleFormat::Float32 ? kTagFloat : kTagPcm);
    putLE16(at + 58, mChannelCount);
    putLE32(at + 60, mSampleRate);
    // Bytes per second: 48,000 Hz in stereo 24-bit gives 48,000 × 6 = 288,000.
    putLE32(at + 64, mSampleRate * blockAlign);
    putLE16(at + 68, blockAlign);
    putLE16(at + 70, sampleBytes * 8);
    // 72 is the format chunk's position, 48, plus its 8-byte header and 16-byte payload; the
    // leading chunks follow directly.
    at += 72;
    for (const auto& chunk : mLeadingChunks) {
        const uint64 size = chunk->payloadSize();
        putLE32(at, chunk->getId());
        putLE32(at + 4, static_cast<uint32>(size));
        chunk->copyPayload(at + 8);
        // The same size that was summed for the buffer, so the steps end exactly at the "data"
        // header. Bytes that copyPayload leaves alone stay zero from the buffer's creation.
        at += chunk->diskSize();
    }
    putLE32(at, kData);
    putLE32(at + 4, wide ? 0xFFFFFFFF : static_cast<uint32>(data));
    // Moves the file position to just after the header, so whoever writes samples next has to seek
    // first, as the write methods do with seekToDataEnd.
    mFile.seek(0, File::FromBase);
    mFile.write(header.data(), static_cast<int64>(header.size()));
    return kHeaderBytes + static_cast<int64>(leading);
}

void WaveSampleFile::writeTrailingChunks() {
    const uint64 data = dataBytes();
    mFile.seek(mDataOffset + static_cast<int64>(data), File::FromBase);
    // Chunks start at even offsets, so an odd amount of data is followed by one zero byte, which
    // writeHeader counts in the total as well.
    if ((data & 1) != 0) {
        const uint8 pad = 0;
        mFile.write(&pad, 1);
    }
    // Fewer than two markers give no chunk. The list is emptied once it has been handed over, so a
    // second call does not add the same markers again.
    if (mWarpMarkers.size() >= 2) {
        mTrailingChunks.push_back(std::make_unique<OstrelWarpMarkerChunk>(mWarpMarkers));
        mWarpMarkers.clear();
    }
    // Every trailing chunk is written, changed or not, because a chunk that changes size moves
    // those behind it.
    for (const auto& chunk : mTrailingChunks) {
        const uint64 size = chunk->payloadSize();
        AlignedBytes payload = allocateAlignedBytes(static_cast<std::size_t>(size));
        chunk->copyPayload(payload.get());
        mFile.writeChunk(chunk->getId(), payload.get(), static_cast<uint32>(size));
    }
}

bool WaveSampleFile::trailingChunkChanged() const {
    return std::any_of(mTrailingChunks.begin(), mTrailingChunks.end(),
                       [](const auto& chunk) { return chunk->isChanged(); });
}

void WaveSampleFile::checkRewritable() const {
    // writeHeader knows only its own layout; in a file laid out differently its bytes could land
    // on other chunks or on samples.
    if (!mRewritable)
        fail("Header layout differs from the one written here; the file is not rewritten");
}

void WaveSampleFile::close() {
    if (!mOpen)
        return;
    try {
        if (mOpenMode == SampleFileCreate) {
            // Must come before the header: it may add the warp marker chunk, whose size belongs in
            // the final total.
            writeTrailingChunks();
            writeHeader(true);
        } else if (mOpenMode == SampleFileReadWrite && trailingChunkChanged()) {
            // Comes before the first write, so a file that is refused is left as it was.
            checkRewritable();
            writeTrailingChunks();
            writeHeader(true);
        }
    } catch (...) {
        // Releases everything even when finishing failed, then passes the error on to the caller.
        mFile.close();
        releaseStagingBuffer();
        SampleFile::close();
        throw;
    }
    mFile.close();
    releaseStagingBuffer();
    SampleFile::close();
}

void WaveSampleFile::flush() {
    if (!mOpen)
        return;
    if (mOpenMode == SampleFileCreate) {
        // Brings the sizes on disk up to date under a growing id, so the samples written so far
        // are found if the file is opened now. Trailing chunks wait for close, since further
        // samples would be written over them.
        writeHeader(false);
    } else if (mOpenMode == SampleFileReadWrite && trailingChunkChanged()) {
        checkRewritable();
        writeTrailingChunks();
    }
}

ByteRange WaveSampleFile::frameRangeToByteRange(int64 first, int64 end) const {
    // The range is not checked against the frame count. With data at 80 and 6-byte frames, frames
    // 10 to 20 are bytes 140 to 200, the end being exclusive.
    return ByteRange{mDataOffset + first * mBlockAlign, mDataOffset + end * mBlockAlign};
}

bool WaveSampleFile::bytesAreChannelLayout() const {
    // True when the data is already a plain array of floats for one channel, so it can be used
    // without conversion. Padding within the frame rules that out.
    return mSampleFormat == SampleFormat::Float32 && mChannelCount == 1 && mBlockAlign == sizeof(float);
}

bool WaveSampleFile::convertToChannels(const void* bytes, SampleData& destination, int64 frameCount) const {
    // Refuses a destination that is too small instead of writing past it. One with more channels
    // than the file is accepted, and the extra channels are left untouched.
    if (destination.getChannelCount() < mChannelCount || frameCount < 0 ||
        static_cast<uint64>(frameCount) > destination.getFrames())
        return false;
    // `bytes` must hold frameCount × mBlockAlign bytes; that size cannot be tested here.
    const auto* in = static_cast<const uint8*>(bytes);
    switch (mSampleFormat) {
    case SampleFormat::Unsigned8:
        decodeFrames<SampleFormat::Unsigned8>(in, mBlockAlign, mChannelCount, frameCount, destination);
        return true;
    case SampleFormat::Signed16:
        decodeFrames<SampleFormat::Signed16>(in, mBlockAlign, mChannelCount, frameCount, destination);
        return true;
    case SampleFormat::Signed24:
        decodeFrames<SampleFormat::Signed24>(in, mBlockAlign, mChannelCount, frameCount, destination);
        return true;
    case SampleFormat::Signed32:
        decodeFrames<SampleFormat::Signed32>(in, mBlockAlign, mChannelCount, frameCount, destination);
        return true;
    case SampleFormat::Float32:
        decodeFrames<SampleFormat::Float32>(in, mBlockAlign, mChannelCount, frameCount, destination);
        return true;
    default:
        return false;
    }
}

void WaveSampleFile::setFormat(const SampleFileFormat& format) {
    // When open creates a file it writes these values into the header at once, so they have to be
    // set before it.
    mSampleFormat = format.mSampleFormat;
    mChannelCount = format.mChannelCount;
    mSampleRate = format.mSampleRate;
    mBlockAlign = mChannelCount * bytesPerSample(mSampleFormat);
    mFrameCount = 0;
}

void WaveSampleFile::checkWritable() const {
    if (!mOpen || mOpenMode != SampleFileCreate)
        throw IOException(StringBuilder("Wave file not opened in write mode: ") << mFile.getPath());
}

void WaveSampleFile::seekToDataEnd() {
    // Needed before each run of writes, because flush leaves the file position behind the header.
    mFile.seek(mDataOffset + static_cast<int64>(dataBytes()), File::FromBase);
}

void WaveSampleFile::write(const SampleData& data, int64 frameCount) {
    checkWritable();
    if (frameCount <= 0)
        return;
    // fail throws, so a buffer that is too small is refused before anything has been written.
    if (static_cast<uint64>(frameCount) > data.getFrames() || data.getChannelCount() < mChannelCount)
        fail(StringBuilder("Cannot write ")
             << frameCount << " frames of " << static_cast<int64>(mChannelCount) << " channels from a buffer of "
             << static_cast<int64>(data.getFrames()) << " frames of " << static_cast<int64>(data.getChannelCount())
             << " channels");
    seekToDataEnd();
    const auto channels = static_cast<int32>(mChannelCount);
    for (int64 done = 0; done < frameCount;) {
        const int64 frames = std::min(frameCount - done, kWriteChunkFrames);
        // At most 16,384 frames are staged at a time; in stereo 24-bit that is 98,304 bytes,
        // however long the buffer passed in is.
        uint8* staged = stagingBuffer(static_cast<std::size_t>(frames * mBlockAlign));
        // Channel c of every frame lands at sample c of the frame: one strided run per channel.
        for (int32 c = 0; c < channels; ++c)
            encodeSamples(mSampleFormat, data.getChannel(static_cast<uint32>(c)) + done, 1, staged, channels, c,
                          static_cast<int32>(frames));
        mFile.write(staged, frames * mBlockAlign);
        // Counted only once the write has succeeded. If a later piece throws, mFrameCount still
        // covers just the complete pieces, and the next write starts right behind them.
        mFrameCount += frames;
        done += frames;
    }
}

void WaveSampleFile::writeFrames(const float* interleaved, int64 frameCount) {
    checkWritable();
    if (frameCount <= 0)
        return;
    seekToDataEnd();
    if (mSampleFormat == SampleFormat::Float32) {
        // The file's layout is the caller's: the frames go out as they are.
        mFile.write(interleaved, frameCount * mBlockAlign);
        mFrameCount += frameCount;
        return;
    }
    const int64 channels = mChannelCount;
    for (int64 done = 0; done < frameCount;) {
        const int64 frames = std::min(frameCount - done, kWriteChunkFrames);
        uint8* staged = stagingBuffer(static_cast<std::size_t>(frames * mBlockAlign));
        // The input is interleaved like the file, so one run with stride 1 covers all channels:
        // 16,384 stereo frames are 32,768 samples.
        encodeSamples(mSampleFormat, interleaved + done * channels, 1, staged, 1, 0,
                      static_cast<int32>(frames * channels));
        mFile.write(staged, frames * mBlockAlign);
        mFrameCount += frames;
        done += frames;
    }
}

void WaveSampleFile::writeSilence(int64 frameCount) {
    checkWritable();
    if (frameCount <= 0)
        return;
    seekToDataEnd();
    int64 byteCount = frameCount * mBlockAlign;
    // One buffer of at most 256 KiB is written repeatedly, so the length asked for does not drive
    // the memory used.
    AlignedBytes zeros = allocateAlignedBytes(static_cast<std::size_t>(std::min(byteCount, kSilenceChunkBytes)));
    while (byteCount > 0) {
        const int64 piece = std::min(byteCount, kSilenceChunkBytes);
        mFile.write(zeros.get(), piece);
        byteCount -= piece;
    }
    // Added only after the last piece, so if a write throws, none of these frames count and the
    // next write goes over them.
    mFrameCount += frameCount;
}

void WaveSampleFile::addWarpMarker(double beatPosition, double seconds) {
    if (!mWarpMarkers.empty()) {
        const WarpMarker& last = mWarpMarkers.back();
        // Both values must grow strictly from marker to marker. The comparisons are negated so
        // that a NaN, which compares false, is turned away too.
        if (!(beatPosition > last.mBeatPosition) || !(seconds > last.mSeconds))
            return;
    }
    const std::size_t count = mWarpMarkers.size();
    if (count >= 2) {
        const WarpMarker& before = mWarpMarkers[count - 2];
        const WarpMarker& last = mWarpMarkers[count - 1];
        if (last.mBeatPosition != before.mBeatPosition && beatPosition != last.mBeatPosition) {
            // Finds the time the last marker would have if it lay on the straight line from the
            // one before it to the new one. With (0, 0), (1, 0.5) and a new (2, 1.0) that is 0.5,
            // so the middle marker adds nothing and is dropped; the tolerance is 50 microseconds.
            const double onLine = before.mSeconds + (seconds - before.mSeconds) *
                                                        (last.mBeatPosition - before.mBeatPosition) /
                                                        (beatPosition - before.mBeatPosition);
            if (std::fabs(last.mSeconds - onLine) <= 0.00005)
                mWarpMarkers.pop_back();
        }
    }
    mWarpMarkers.push_back(WarpMarker{beatPosition, seconds});
}

void WaveSampleFile::pollLength() {
    if (!mOpen || mBlockAlign == 0)
        fail("Cannot poll the length of a file that is not open");
    // Looks at the top-level id again. While it is still a growing one nothing changes and the
    // frame count stays as it was; once the writer has stored the final id, the sizes are taken
    // from the finished header.
    const RiffHeader riff = mFile.readRiffHeader();
    if (riff.mId == kRiff) {
        if (mDataOffset < 8)
            fail("No \"data\" chunk to poll");
        mGrowing = false;
        // The four bytes just before the samples are the 32-bit size in the "data" chunk's header.
        mFile.seek(mDataOffset - 4, File::FromBase);
        uint8 size[4];
        mFile.readFully(size, 4);
        const uint32 data = readLE32(size);
        mFrameCount = framesHeld(data / mBlockAlign, data);
    } else if (riff.mId == kRf64) {
        if (mSizeSlotOffset < 0)
            fail("No \"ds64\" chunk to poll");
        // The place was noted on opening, when the slot may still have been "JUNK"; the writer
        // turns it into "ds64" without moving it.
        mFile.seek(mSizeSlotOffset, File::FromBase);
        const ChunkHeader chunk = mFile.readChunkHeader();
        if (chunk.mId != kDs64)
            fail(StringBuilder("Expected \"ds64\" but found ") << riffIdText(chunk.mId));
        uint8 bytes[kSizeSlotBytes] = {};
        mFile.readChunkData(bytes, kSizeSlotBytes);
        mGrowing = false;
        // Capped at 2^62 as in readHeader, so that adding 8 cannot overflow.
        mFile.setLength(static_cast<int64>(std::min<uint64>(readLE64(bytes), uint64(1) << 62)) + 8);
        mFrameCount = framesHeld(readLE64(bytes + 16), readLE64(bytes + 8));
    } else if (riff.mId != kRiffGrowing && riff.mId != kRf64Growing) {
        fail(StringBuilder("Unknown top-level id ") << riffIdText(riff.mId));
    }
}

} // namespace engine
