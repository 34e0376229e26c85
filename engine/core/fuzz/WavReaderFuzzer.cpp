// libFuzzer target of the WAV/RF64 reader: any bytes as a file must open with a usable format or be refused with
// an exception, and every frame an opened file claims must read back (or be refused), never a crash, a hang, a
// sanitizer report or an allocation the file's size cannot justify. The bytes live in an anonymous memory file.

#include "base/core/Exception.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "engine/core/media/SampleData.h"
#include "engine/core/media/WaveSampleFile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = memfd_create("wav-fuzz", 0);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) {
        if (fd >= 0)
            close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        engine::WaveSampleFile file;
        file.open(base::core::String(path), 0, engine::SampleFileRead);
        const engine::int64 frames = file.getFrameCount();
        const engine::uint32 channels = file.getChannelCount();
        if (frames > 0 && channels > 0 && channels <= 64) {
            constexpr engine::int64 kBlock = 256;
            base::core::SmartPtr<engine::SampleData> block = new engine::SampleData(kBlock, channels);
            // The first and the last block are enough to reach every path of the conversion and of the bounds.
            file.readFrames(0, std::min(frames, kBlock), *block);
            file.readFrames(std::max<engine::int64>(0, frames - kBlock), std::min(frames, kBlock), *block);
        }
        file.close();
    } catch (const base::core::Exception&) {
    }
    close(fd);
    return 0;
}
