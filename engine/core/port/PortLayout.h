#pragma once

// Port layouts: the port codes of one side of a processor, and the pair a processor is built from.

#include "base/core/Types.h"
#include "engine/core/port/PortCode.h"

#include <initializer_list>
#include <memory>

namespace engine {

using base::core::int32;
using base::core::int64;

/// The port codes of one side of a processor: four inline, the rest in a heap array.
class PortLayout {
public:
    /// Codes held without the heap.
    static constexpr int32 kInlineCodes = 4;

    /// `count` codes, every one 0; throws std::bad_alloc.
    explicit PortLayout(int64 count = 0);
    /// The given codes in order; throws std::bad_alloc.
    PortLayout(std::initializer_list<int32> codes);
    /// A deep copy; throws std::bad_alloc.
    PortLayout(const PortLayout& other);
    /// A deep copy; throws std::bad_alloc.
    PortLayout& operator=(const PortLayout& other);
    /// Takes the other's codes, leaving it empty.
    PortLayout(PortLayout&& other) noexcept;
    /// Takes the other's codes, leaving it empty.
    PortLayout& operator=(PortLayout&& other) noexcept;
    /// Frees the heap array.
    ~PortLayout() = default;

    /// The layout of four bool discrete-parameter ports (code 25).
    static PortLayout fourBoolParameters() {
        return PortLayout{kBoolParameterCode, kBoolParameterCode, kBoolParameterCode, kBoolParameterCode};
    }

    /// The number of codes.
    int64 count() const noexcept { return mCount; }
    /// Code `index` (< count()).
    int32 code(int64 index) const noexcept { return index < kInlineCodes ? mInline[index] : mExtra[index - 4]; }
    /// Sets code `index` (< count()).
    void setCode(int64 index, int32 code) noexcept {
        (index < kInlineCodes ? mInline[index] : mExtra[index - 4]) = code;
    }

    /// Equal when the codes are equal.
    friend bool operator==(const PortLayout& a, const PortLayout& b) noexcept;

private:
    int32 mInline[kInlineCodes] = {};
    std::unique_ptr<int32[]> mExtra;
    int64 mCount = 0;
};

/// What a processor's ports are built from.
struct ProcessorPortLayouts {
    /// Outports are sized to the internal block size shifted left by this.
    int32 mOversamplingShift = 0;
    /// The input codes.
    PortLayout mInputs;
    /// The output codes.
    PortLayout mOutputs;
};

} // namespace engine
