#pragma once

// An IBStream in memory: growable over its own bytes, or read-only over bytes it does not own.

#include "pluginhost/lib/vst3/Vst3Object.h"

#include <cstdint>
#include <vector>

namespace engine {

class Vst3MemoryStream : public Vst3Object<vst3::IBStream, vst3::IBStream_iid> {
public:
    /// An empty growable stream.
    Vst3MemoryStream() = default;
    /// A read-only stream over `size` bytes at `data`, which must outlive it.
    Vst3MemoryStream(const void* data, std::size_t size)
        : mView(static_cast<const std::uint8_t*>(data)), mViewSize(size) {}

    /// kResultOk with the bytes there were, also fewer than asked (none at the end).
    vst3::tresult read(void* buffer, vst3::int32 numBytes, vst3::int32* numBytesRead) override;
    /// kResultFalse on a read-only stream.
    vst3::tresult write(void* buffer, vst3::int32 numBytes, vst3::int32* numBytesWritten) override;
    vst3::tresult seek(vst3::int64 pos, vst3::int32 mode, vst3::int64* result) override;
    vst3::tresult tell(vst3::int64* pos) override;

    /// The bytes and their count.
    const std::uint8_t* data() const noexcept { return mView ? mView : mBytes.data(); }
    std::size_t size() const noexcept { return mView ? mViewSize : mBytes.size(); }

private:
    std::vector<std::uint8_t> mBytes;
    const std::uint8_t* mView = nullptr;
    std::size_t mViewSize = 0;
    std::size_t mPosition = 0;
};

} // namespace engine
