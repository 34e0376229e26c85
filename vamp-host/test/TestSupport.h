#pragma once

// Helpers of the host's tests: scratch folders, WAV files written through the engine's writer, files as text, and
// programs run with their standard output in a file.

#include "engine/core/media/SampleFile.h"
#include "engine/core/media/WaveSampleFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace vamphost::test {

/// A fresh folder under the system's temporary folder, removed with everything in it at the end of the test.
class ScratchFolder {
public:
    /// Creates the folder.
    ScratchFolder() {
        static std::atomic<int> counter{0};
        mPath = std::filesystem::temp_directory_path() /
                ("vamp-host-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(mPath);
        std::filesystem::create_directories(mPath);
    }
    /// Removes the folder.
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    /// The path of `name` inside the folder.
    std::string file(const std::string& name) const { return (mPath / name).string(); }

private:
    std::filesystem::path mPath;
};

/// Writes `frameCount` interleaved frames of `channels` channels as a WAV file in `format`.
inline void writeWave(const std::string& path, base::core::uint32 rate, base::core::uint32 channels,
                      const std::vector<float>& interleaved,
                      engine::SampleFormat format = engine::SampleFormat::Float32) {
    engine::WaveSampleFile file;
    engine::SampleFileFormat fileFormat;
    fileFormat.mSampleFormat = format;
    fileFormat.mChannelCount = channels;
    fileFormat.mSampleRate = rate;
    file.setFormat(fileFormat);
    file.open(base::core::String(path), 0, engine::SampleFileCreate);
    file.writeFrames(interleaved.data(), static_cast<base::core::int64>(interleaved.size() / channels));
    file.close();
}

/// Writes `text` as the whole content of `path`.
inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

/// The whole content of `path`; empty when it cannot be read.
inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The lines of `text` without their line feeds; a last line without line feed counts too.
inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

/// Runs `arguments` (the program first) with standard output and standard error in `outputPath`; the exit code,
/// or 128 + the signal for a program ended by a signal, -1 when it cannot be started.
inline int runProgram(const std::vector<std::string>& arguments, const std::string& outputPath) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = 0;
    const int started = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return -1;
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace vamphost::test
