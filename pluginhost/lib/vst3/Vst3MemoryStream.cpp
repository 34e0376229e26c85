/*
 * Keeps one position that reads, writes and seeks share, and moves bytes between the caller's
 * buffer and whichever storage is active. Reads go through data() and size(), which pick the
 * borrowed view or the own vector; writes go to the vector alone. A host that has written a state
 * must seek back to 0 before the same stream can be read.
 */
#include "pluginhost/lib/vst3/Vst3MemoryStream.h"

#include <algorithm>
#include <cstring>

namespace engine {

using namespace vst3;

tresult Vst3MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead) {
    if (numBytes < 0 || (!buffer && numBytes > 0)) {
        return kInvalidArgument;
    }
    // seek() may leave the position past the end, so the subtraction is guarded: an unsigned 4 -
    // 10 would wrap to a huge count.
    const std::size_t available = mPosition < size() ? size() - mPosition : 0;
    const std::size_t count = std::min(available, static_cast<std::size_t>(numBytes));
    if (count > 0) {
        std::memcpy(buffer, data() + mPosition, count);
    }
    mPosition += count;
    if (numBytesRead) {
        *numBytesRead = static_cast<int32>(count);
    }
    // A short read is no failure: plug-ins read their state in pieces until the bytes run out.
    return kResultOk;
}

tresult Vst3MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten) {
    if (numBytesWritten) {
        *numBytesWritten = 0;
    }
    if (mView) {
        return kResultFalse;
    }
    if (numBytes < 0 || (!buffer && numBytes > 0)) {
        return kInvalidArgument;
    }
    const std::size_t end = mPosition + static_cast<std::size_t>(numBytes);
    // Overwriting inside the stream keeps its size. With 4 bytes stored and the position at 10,
    // writing 2 makes end 12, and resize() zero-fills the gap at 4 to 9.
    if (end > mBytes.size()) {
        mBytes.resize(end);
    }
    if (numBytes > 0) {
        std::memcpy(mBytes.data() + mPosition, buffer, static_cast<std::size_t>(numBytes));
    }
    mPosition = end;
    if (numBytesWritten) {
        *numBytesWritten = numBytes;
    }
    return kResultOk;
}

tresult Vst3MemoryStream::seek(int64 pos, int32 mode, int64* result) {
    int64 base = 0;
    switch (mode) {
    case IBStream::kIBSeekSet: base = 0; break;
    case IBStream::kIBSeekCur: base = static_cast<int64>(mPosition); break;
    case IBStream::kIBSeekEnd: base = static_cast<int64>(size()); break;
    default: return kInvalidArgument;
    }
    const int64 target = base + pos;
    if (target < 0) {
        return kInvalidArgument;
    }
    // A target past the end is accepted; only one before the start is refused, and then the
    // position stays put.
    mPosition = static_cast<std::size_t>(target);
    if (result) {
        *result = target;
    }
    return kResultOk;
}

tresult Vst3MemoryStream::tell(int64* pos) {
    if (!pos) {
        return kInvalidArgument;
    }
    *pos = static_cast<int64>(mPosition);
    return kResultOk;
}

} // namespace engine
