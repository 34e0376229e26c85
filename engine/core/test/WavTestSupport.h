#pragma once

// Support shared by the WAV file tests: a little-endian builder for crafted files, a fixture that gives each test
// its own temporary directory, a writer whose frame count can be faked past 4 GiB, and the shell helpers that find
// and run the other programs the interoperability cases compare against.

#include "engine/core/media/WaveSampleFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace engine::test {

/// The bytes of a file.
using Bytes = std::vector<uint8>;

/// Little-endian byte builder for crafted files.
struct ByteWriter {
    /// What was written so far.
    Bytes mBytes;

    /// One byte.
    ByteWriter& u8(uint32 v) {
        mBytes.push_back(static_cast<uint8>(v));
        return *this;
    }
    /// Two bytes, low first.
    ByteWriter& u16(uint32 v) { return u8(v).u8(v >> 8); }
    /// Four bytes, low first.
    ByteWriter& u32(uint32 v) { return u16(v & 0xFFFF).u16(v >> 16); }
    /// Eight bytes, low first.
    ByteWriter& u64(uint64 v) { return u32(static_cast<uint32>(v)).u32(static_cast<uint32>(v >> 32)); }
    /// The four characters of a chunk id.
    ByteWriter& id(const char* text) {
        mBytes.insert(mBytes.end(), text, text + 4);
        return *this;
    }
    /// `bytes` as they are.
    ByteWriter& raw(const Bytes& bytes) {
        mBytes.insert(mBytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    /// A chunk with its pad byte.
    ByteWriter& chunk(const char* chunkId, const Bytes& payload) {
        id(chunkId).u32(static_cast<uint32>(payload.size())).raw(payload);
        if (payload.size() % 2 != 0)
            u8(0);
        return *this;
    }
};

/// A "fmt " payload of 16 bytes (more when `size` says so, zero-filled).
inline Bytes fmtPayload(uint32 tag, uint32 channels, uint32 rate, uint32 blockAlign, uint32 bits,
                        std::size_t size = 16) {
    ByteWriter w;
    w.u16(tag).u16(channels).u32(rate).u32(rate * blockAlign).u16(blockAlign).u16(bits);
    w.mBytes.resize(size, 0);
    return w.mBytes;
}

/// "RIFF" + size + "WAVE" + the chunks.
inline Bytes riff(const Bytes& chunks, const char* topId = "RIFF") {
    ByteWriter w;
    w.id(topId).u32(static_cast<uint32>(chunks.size() + 4)).id("WAVE").raw(chunks);
    return w.mBytes;
}

/// A fixture whose every test gets a new temporary directory, removed after it.
class WavTestDirectory : public ::testing::Test {
protected:
    /// Directories are named `prefix` and a unique suffix.
    explicit WavTestDirectory(const char* prefix) : mPrefix(prefix) {}

    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / (mPrefix + "-XXXXXX")).string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        mDirectory = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(mDirectory); }

    /// The path of `name` in the directory.
    std::string path(const std::string& name) const { return (mDirectory / name).string(); }

    /// The whole contents of `name`.
    Bytes contents(const std::string& name) const {
        std::ifstream file(path(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    /// Makes `name` hold exactly `bytes`.
    void store(const std::string& name, const Bytes& bytes) const {
        std::ofstream file(path(name), std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    /// Opens a new file for writing in `format`.
    void create(WaveSampleFile& file, const std::string& name, SampleFormat format, uint32 channels,
                uint32 rate = 48000) const {
        SampleFileFormat f;
        f.mSampleFormat = format;
        f.mChannelCount = channels;
        f.mSampleRate = rate;
        file.setFormat(f);
        file.open(base::core::String(path(name)), 0, SampleFileCreate);
    }

    /// The directory of the test.
    std::filesystem::path mDirectory;

private:
    std::string mPrefix;
};

/// A writer whose frame count can be faked, to reach the 64-bit sizes without writing 4 GiB.
class FakeSizeWaveFile : public WaveSampleFile {
public:
    /// Pretends that `frames` frames have been written.
    void pretendFrames(int64 frames) { mFrameCount = frames; }
};

/// True when the file system of `directory` keeps holes sparse.
inline bool sparseFilesWork(const std::filesystem::path& directory) {
    const std::string probe = (directory / "probe").string();
    FILE* file = std::fopen(probe.c_str(), "w");
    if (file == nullptr)
        return false;
    const bool truncated = ftruncate(fileno(file), int64(1) << 30) == 0;
    std::fclose(file);
    struct stat status {};
    const bool sparse = truncated && ::stat(probe.c_str(), &status) == 0 && status.st_blocks * 512 < (1 << 20);
    std::remove(probe.c_str());
    return sparse;
}

/// The markers of the "OABM" chunk of `bytes`: beat and seconds of each.
inline std::vector<std::pair<double, double>> warpMarkersOf(const Bytes& bytes) {
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t at = text.rfind("OABM");
    std::vector<std::pair<double, double>> markers;
    if (at == std::string::npos || at + 16 > bytes.size())
        return markers;
    int32 count = 0;
    std::memcpy(&count, bytes.data() + at + 12, 4);
    for (int32 i = 0; i < count && at + 32 + 16 * static_cast<std::size_t>(i) <= bytes.size(); ++i) {
        double beat = 0.0;
        double seconds = 0.0;
        std::memcpy(&beat, bytes.data() + at + 16 + 16 * i, 8);
        std::memcpy(&seconds, bytes.data() + at + 24 + 16 * i, 8);
        markers.emplace_back(beat, seconds);
    }
    return markers;
}

/// Runs a shell command and returns its standard output.
inline std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    pclose(pipe);
    return output;
}

/// True when the shell finds the program `name`.
inline bool haveTool(const char* name) {
    return run(std::string("command -v ") + name + " 2>/dev/null").size() > 0;
}

} // namespace engine::test
