#include "engine/slave/model/recording/RecordedWaveFile.h"

#include "base/core/Exception.h"
#include "base/core/String.h"

#include <unistd.h>

namespace vnl::core {

void RecordedWaveFile::close() {
    if (!mOpen || mOpenMode != engine::SampleFileCreate) {
        engine::WaveSampleFile::close();
        return;
    }
    try {
        writeTrailingChunks();
        writeHeader(true);
    } catch (const base::core::IOException&) {
        finishAfterFault();
        throw;
    }
    mFile.close();
    releaseStagingBuffer();
    engine::SampleFile::close();
}

void RecordedWaveFile::finishAfterFault() noexcept {
    if (!mOpen)
        return;
    const base::core::Utf8String path(mFile.getPath());
    const auto data = static_cast<base::core::int64>(dataBytes());
    const base::core::int64 end = mDataOffset + data + (data & 1);
    mWarpMarkers.clear();
    mTrailingChunks.clear();
    try {
        if (mOpenMode == engine::SampleFileCreate)
            writeHeader(true);
    } catch (...) {
        // Nothing more can be done for the file; the caller reports the original fault.
    }
    try {
        mFile.close();
    } catch (...) {
    }
    releaseStagingBuffer();
    engine::SampleFile::close();
    if (mOpenMode == engine::SampleFileCreate) {
        // A partly written block may lie beyond the last counted frame: cut it off (this never grows the file
        // past what the header declares, except for a missing pad byte).
        [[maybe_unused]] const int result = ::truncate(path.c_str(), end);
    }
}

} // namespace vnl::core
