#include "engine/slave/model/recording/RecordedWaveFile.h"

#include "base/core/Exception.h"
#include "base/core/String.h"
#include "engine/core/media/SampleFileMetaChunk.h"

#include <unistd.h>

#include <algorithm>

namespace vnl::core {

using base::core::int64;
using base::core::uint64;
using engine::WarpMarker;

namespace {

/// `markers` up to `seconds`, ending with one at `seconds` on the line to the first marker after it, so that the
/// kept frames keep their beats.
std::vector<WarpMarker> markersUpTo(const std::vector<WarpMarker>& markers, double seconds) {
    std::vector<WarpMarker> kept;
    for (const WarpMarker& marker : markers) {
        if (marker.mSeconds <= seconds) {
            kept.push_back(marker);
            continue;
        }
        if (!kept.empty() && seconds > kept.back().mSeconds) {
            const WarpMarker& last = kept.back();
            const double beat = last.mBeatPosition + (marker.mBeatPosition - last.mBeatPosition) *
                                                         (seconds - last.mSeconds) / (marker.mSeconds - last.mSeconds);
            kept.push_back(WarpMarker{beat, seconds});
        }
        break;
    }
    return kept;
}

} // namespace

void RecordedWaveFile::close() {
    if (!mOpen || mOpenMode != engine::SampleFileCreate) {
        engine::WaveSampleFile::close();
        return;
    }
    if (mFaulted) {
        finishWithinRoom();
        return;
    }
    const std::vector<WarpMarker> markers = mWarpMarkers;
    const std::size_t chunks = mTrailingChunks.size();
    try {
        writeTrailingChunks();
        writeHeader(true);
    } catch (const base::core::IOException&) {
        mTrailingChunks.erase(mTrailingChunks.begin() + static_cast<std::ptrdiff_t>(chunks), mTrailingChunks.end());
        mWarpMarkers = markers;
        finishWithinRoom();
        throw;
    }
    mFile.close();
    releaseStagingBuffer();
    engine::SampleFile::close();
}

void RecordedWaveFile::markFault() noexcept {
    if (!mOpen || mOpenMode != engine::SampleFileCreate || mFaulted)
        return;
    mFaulted = true;
    try {
        // A write stops where the room ends, and the file position with it: the whole frames before are written.
        const int64 beyond = mFile.position() - (mDataOffset + static_cast<int64>(dataBytes()));
        if (beyond > 0 && mBlockAlign != 0)
            mFrameCount += beyond / mBlockAlign;
    } catch (...) {
        // Without a position only the counted frames are known to be there.
    }
}

void RecordedWaveFile::finishAfterFault() noexcept {
    if (!mOpen)
        return;
    if (mOpenMode == engine::SampleFileCreate) {
        markFault();
        finishWithinRoom();
        return;
    }
    mWarpMarkers.clear();
    mTrailingChunks.clear();
    closeAt(-1);
}

void RecordedWaveFile::finishWithinRoom() noexcept {
    const std::vector<WarpMarker> markers = std::move(mWarpMarkers);
    const int64 counted = mFrameCount;
    int64 end = 0;
    if (tryFinish(counted, markers, end)) {
        closeAt(end);
        return;
    }
    // The room ends where the failed write stopped. Cutting the frames back never lengthens the chunks: the
    // markers cut earlier are as many or fewer.
    const int64 room = end;
    const auto framesBefore = [this](int64 limit) -> int64 {
        const int64 bytes = limit - mDataOffset;
        if (bytes < 0 || mBlockAlign == 0)
            return -1;
        int64 frames = bytes / mBlockAlign;
        if (((frames * mBlockAlign) & 1) != 0 && frames * mBlockAlign + 1 > bytes)
            --frames;
        return frames;
    };
    uint64 chunkBytes = 0;
    for (const auto& chunk : mTrailingChunks)
        chunkBytes += chunk->diskSize();
    const std::vector<WarpMarker> cut = markersUpTo(markers, static_cast<double>(counted) / std::max(mSampleRate, 1u));
    if (cut.size() >= 2)
        chunkBytes += engine::OstrelWarpMarkerChunk(cut).diskSize();
    const int64 frames = framesBefore(room - static_cast<int64>(chunkBytes));
    if (frames >= 0 && frames < counted && tryFinish(frames, markers, end)) {
        closeAt(end);
        return;
    }
    // Not even the chunks fit: the frames alone, under a final header.
    mTrailingChunks.clear();
    mWarpMarkers.clear();
    mFrameCount = std::clamp<int64>(framesBefore(room), 0, counted);
    try {
        writeHeader(true);
    } catch (...) {
        // Nothing more can be done for the file; the caller reports the original fault.
    }
    const auto data = static_cast<int64>(dataBytes());
    // The pad byte may be missing: a file one byte short of its declared size still opens.
    closeAt(mDataOffset + data + (data & 1));
}

bool RecordedWaveFile::tryFinish(int64 frames, const std::vector<WarpMarker>& markers, int64& end) noexcept {
    const std::size_t chunks = mTrailingChunks.size();
    mFrameCount = frames;
    mWarpMarkers = markersUpTo(markers, static_cast<double>(frames) / std::max(mSampleRate, 1u));
    try {
        writeTrailingChunks();
        end = mFile.position();
        writeHeader(true);
        return true;
    } catch (...) {
        try {
            end = mFile.position();
        } catch (...) {
            end = 0;
        }
        mTrailingChunks.erase(mTrailingChunks.begin() + static_cast<std::ptrdiff_t>(chunks), mTrailingChunks.end());
        mWarpMarkers.clear();
        return false;
    }
}

void RecordedWaveFile::closeAt(int64 size) noexcept {
    const base::core::Utf8String path(mFile.getPath());
    try {
        mFile.close();
    } catch (...) {
    }
    releaseStagingBuffer();
    engine::SampleFile::close();
    // Bytes of a frame cut short, or of frames given up for the chunks, may lie beyond the end: cut them off.
    if (size >= 0) {
        [[maybe_unused]] const int result = ::truncate(path.c_str(), size);
    }
}

} // namespace vnl::core
