// The module in a real host: the SDK's command-line host finds it on VAMP_PATH and reports the onsets of a WAV file.

#include "base/core/Process.h"
#include "base/core/String.h"
#include "engine/core/media/SampleFile.h"
#include "engine/core/media/WaveSampleFile.h"
#include "onset-marker/test/TestSignals.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace onsetmarker {
namespace {

constexpr double kRate = 44100.0;

/// A private temporary folder, removed with its contents.
class TemporaryFolder {
public:
    // mkdtemp replaces the X's in `pattern` in place with a unique suffix and creates the folder,
    // so `pattern` holds the real path only after it succeeds. On failure mPath stays empty, which
    // the test checks before it builds file names.
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "onset-marker-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            mPath = pattern;
        }
    }
    ~TemporaryFolder() {
        if (!mPath.empty()) {
            // The error_code overload reports a failed removal here instead of throwing out of the
            // destructor.
            std::error_code ignored;
            std::filesystem::remove_all(mPath, ignored);
        }
    }
    const std::filesystem::path& path() const { return mPath; }

private:
    std::filesystem::path mPath;
};

void writeWave(const std::filesystem::path& path, const std::vector<float>& samples) {
    engine::WaveSampleFile file;
    engine::SampleFileFormat format;
    format.mSampleFormat = engine::SampleFormat::Float32;
    format.mChannelCount = 1;
    format.mSampleRate = static_cast<engine::uint32>(kRate);
    file.setFormat(format);
    file.open(base::core::String(path.string().c_str()), 0, engine::SampleFileCreate);
    // With one channel, a frame is one sample, so the vector's size is the frame count.
    file.writeFrames(samples.data(), static_cast<engine::int64>(samples.size()));
    file.close();
}

/// The frames of the host's "-s" output lines ("<frame>: <value> ..."); lines of another form are skipped.
std::vector<long> readFrames(const std::filesystem::path& path) {
    std::vector<long> frames;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t start = line.find_first_not_of(' ');
        const std::size_t colon = line.find(':');
        // Digits must stand between the first non-blank and the first colon; a line that begins
        // with a colon has none.
        if (start == std::string::npos || colon == std::string::npos || colon <= start) {
            continue;
        }
        long frame = 0;
        const auto [end, error] = std::from_chars(line.data() + start, line.data() + colon, frame);
        // The number must run right up to the colon: " 13230: 1" gives 13230, while "0.300: 1"
        // stops at the point and is skipped.
        if (error == std::errc() && end == line.data() + colon) {
            frames.push_back(frame);
        }
    }
    return frames;
}

// Runs the whole path from generated samples to reported frames. Six seconds hold 11 attacks, at
// 0.3, 0.8 and so on up to 5.3 s; the next, at 5.8 s, would lack the 0.4 s the generator keeps
// free at the end.
TEST(VampSimpleHostTest, ReportsTheAttacksOfAGeneratedFile) {
#ifdef ONSET_MARKER_SANITIZED
    GTEST_SKIP() << "the sanitizer runtime must be loaded first, and " << VAMP_SIMPLE_HOST << " does not load it";
#endif
    TemporaryFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::filesystem::path wave = folder.path() / "attacks.wav";
    const std::filesystem::path output = folder.path() / "onsets.txt";
    const test::AttackSignal signal = test::makeAttackSignal(kRate, 6.0);
    writeWave(wave, signal.mSamples);

    // Set before the host is spawned, replacing any value already there, so that the search leads
    // to the module's build folder.
    ASSERT_EQ(setenv("VAMP_PATH", ONSET_MARKER_MODULE_DIR, 1), 0);
    const std::vector<base::core::String> arguments = {
        VAMP_SIMPLE_HOST,      "-s", "onset-marker:OnsetMarker:transients",
        wave.string().c_str(), "-o", output.string().c_str()};
    ASSERT_EQ(base::core::spawnProcess(arguments), 0) << VAMP_SIMPLE_HOST << " failed (installed by scripts/setup)";

    const std::vector<long> frames = readFrames(output);
    // An assertion, since the loop below indexes both lists with the same `i`; a missed or extra
    // onset ends the test here.
    ASSERT_EQ(frames.size(), signal.mAttacks.size());
    // 3 ms either way: 44100 * 0.003 is 132.3, cut to 132 frames.
    const long tolerance = static_cast<long>(kRate * 0.003);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_NEAR(frames[i], signal.mAttacks[i], tolerance) << "attack " << i;
    }
}

} // namespace
} // namespace onsetmarker
