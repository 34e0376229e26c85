#pragma once

// Sample files for the media tests, made by sox (and one RF64 by libsndfile's converter) from raw sample codes whose
// values are known, so a stream can be checked sample for sample. Each fixture gets its own temporary directory;
// a case whose tool is missing is skipped.

#include "engine/core/test/WavTestSupport.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace engine::test {

/// Waits up to two seconds for `done`; answers its last answer.
inline bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 400; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

/// The encoding of a test file.
enum class MediaTestFormat { Pcm16, Pcm24, Float32 };

/// One test file: name, format, channels and frames.
struct MediaTestFile {
    const char* mName;
    MediaTestFormat mFormat;
    uint32 mChannels;
    int64 mFrames;
    bool mRf64 = false; ///< Converted to RF64 after sox wrote it.
};

/// The sample that frame `frame` of `channel` holds in a test file of `format` (exact in float).
inline float mediaTestSample(int64 frame, uint32 channel, MediaTestFormat format) {
    const uint32 hash = static_cast<uint32>(frame) * 2654435761u + channel * 40503u;
    if (format == MediaTestFormat::Pcm24) {
        const int32 code = static_cast<int32>((hash >> 4) << 8) >> 8; // sign-extended 24 bits
        return static_cast<float>(code) / 8388608.0f;
    }
    return static_cast<float>(static_cast<int16_t>(hash >> 8)) / 32768.0f;
}

/// A fixture that makes sox files in its own directory.
class MediaFileTest : public WavTestDirectory {
protected:
    MediaFileTest() : WavTestDirectory("media-test") {}

    /// Skips the test when sox (or, for RF64, sndfile-convert) is missing.
    static bool toolsMissing(bool rf64) { return !haveTool("sox") || (rf64 && !haveTool("sndfile-convert")); }

    /// Writes `file` at 48 kHz through sox (and sndfile-convert for RF64); answers its path, empty on failure.
    std::string make(const MediaTestFile& file) {
        ByteWriter raw;
        for (int64 f = 0; f < file.mFrames; ++f)
            for (uint32 ch = 0; ch < file.mChannels; ++ch) {
                const float sample = mediaTestSample(f, ch, file.mFormat);
                if (file.mFormat == MediaTestFormat::Pcm16) {
                    raw.u16(static_cast<uint32>(static_cast<int32>(sample * 32768.0f)) & 0xFFFF);
                } else if (file.mFormat == MediaTestFormat::Pcm24) {
                    const uint32 code = static_cast<uint32>(static_cast<int32>(sample * 8388608.0f));
                    raw.u16(code & 0xFFFF).u8((code >> 16) & 0xFF);
                } else {
                    uint32 bits;
                    std::memcpy(&bits, &sample, 4);
                    raw.u32(bits);
                }
            }
        const std::string rawName = std::string(file.mName) + ".raw";
        store(rawName, raw.mBytes);
        const char* encoding = file.mFormat == MediaTestFormat::Pcm16   ? "-e signed-integer -b 16"
                               : file.mFormat == MediaTestFormat::Pcm24 ? "-e signed-integer -b 24"
                                                                        : "-e floating-point -b 32";
        const std::string wav = path(std::string(file.mName) + ".wav");
        run("sox -D -t raw -r 48000 " + std::string(encoding) + " -c " + std::to_string(file.mChannels) + " -L '" +
            path(rawName) + "' " + encoding + " '" + wav + "' 2>&1");
        if (!file.mRf64)
            return std::filesystem::exists(wav) ? wav : std::string();
        const std::string rf64 = path(std::string(file.mName) + ".rf64");
        run("sndfile-convert '" + wav + "' '" + rf64 + "' 2>&1");
        return std::filesystem::exists(rf64) ? rf64 : std::string();
    }
};

} // namespace engine::test
