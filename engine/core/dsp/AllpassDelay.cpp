#include "engine/core/dsp/AllpassDelay.h"

#include <emmintrin.h>

#include <algorithm>
#include <stdexcept>

namespace engine {

namespace {

constexpr uint32 kGroup = 4;

/// Allocates a zeroed line of `size` + 4 floats; throws for a size that is no power of two of at least 4.
void allocateLine(FloatArray& line, uint32 size) {
    if (size < kGroup || (size & (size - 1)) != 0) {
        throw std::invalid_argument("an allpass delay line needs a power-of-two length of at least 4");
    }
    line.allocate(size + kGroup);
    line.zero();
}

/// The frames a block may touch in every buffer it reads or writes (a constant buffer limits nothing).
int32 framesWithin(int32 frames, const AudioBuffer& output, const AudioBuffer& a, const AudioBuffer& b,
                   const AudioBuffer* c = nullptr) noexcept {
    int32 limit = output.maxFrames();
    for (const AudioBuffer* buffer : {&a, &b, c}) {
        if (buffer != nullptr && !buffer->isConstant()) {
            limit = std::min(limit, buffer->maxFrames());
        }
    }
    return std::clamp(frames, 0, limit);
}

/// Four consecutive values of channel 0 of `buffer` from `frame`.
__m128 loadGroup(const AudioBuffer& buffer, int32 frame) noexcept {
    if (buffer.isConstant()) {
        return _mm_set1_ps(buffer.samples()[0]);
    }
    const int32 stride = buffer.frameStride();
    const float* s = buffer.samples() + frame * stride;
    return _mm_setr_ps(s[0], s[stride], s[2 * stride], s[3 * stride]);
}

/// Writes four values to channel 0 of `buffer` from `frame`.
void storeGroup(AudioBuffer& buffer, int32 frame, __m128 values) noexcept {
    const int32 stride = buffer.channels();
    float lanes[4];
    _mm_storeu_ps(lanes, values);
    float* s = buffer.samples() + frame * stride;
    for (uint32 k = 0; k < kGroup; ++k) {
        s[k * static_cast<uint32>(stride)] = lanes[k];
    }
}

/// Writes `values` at `position` (a group inside the line) and refreshes the copy behind the end when the
/// group covers the first four places.
void writeGroup(float* line, uint32 size, uint32 position, __m128 values) noexcept {
    _mm_storeu_ps(line + position, values);
    if (position < kGroup) {
        for (uint32 k = 0; k < kGroup; ++k) {
            line[size + k] = line[k];
        }
    }
}

/// Writes one sample at `position` and keeps the copy behind the end current.
void writeSample(float* line, uint32 size, uint32 position, float value) noexcept {
    line[position] = value;
    if (position < kGroup) {
        line[size + position] = value;
    }
}

/// True when a group of four reads at `delay` sees only samples written before the group (the delay, taken
/// modulo the line, is 0 or at least four frames).
bool readsWrittenSamples(int32 delay, uint32 mask) noexcept {
    const uint32 wrapped = static_cast<uint32>(delay) & mask;
    return wrapped == 0 || wrapped >= kGroup;
}

/// The start of the group `delay` frames behind `position`.
uint32 delayed(uint32 position, int32 delay, uint32 mask) noexcept {
    return (position - static_cast<uint32>(delay)) & mask;
}

} // namespace

void AllpassDelay::init(uint32 size) {
    allocateLine(mLine, size);
    mSize = size;
    mDelay = 0;
    mWritePosition = 0;
}

void AllpassDelay::clear() noexcept {
    mLine.zero();
}

void AllpassDelay::process(const AudioBuffer& gain, const AudioBuffer& input, AudioBuffer& output,
                           int32 frames) noexcept {
    if (mSize == 0) {
        output.clear();
        return;
    }
    const int32 n = framesWithin(frames, output, gain, input);
    output.setConstant(false);
    float* line = mLine.data();
    const uint32 mask = mSize - 1;
    uint32 position = static_cast<uint32>(mWritePosition) & mask;
    float* out = output.samples();
    const int32 stride = output.channels();
    const bool grouped = readsWrittenSamples(mDelay, mask);
    for (int32 f = 0; f < n;) {
        if (f + 4 > n || position + kGroup > mSize || !grouped) {
            // A short end of the block, a group that would cross the line's end, or a delay shorter than a group
            // (whose reads would need samples of the group being written): one frame.
            const float g = gain.sample(f, 0);
            const float x = input.sample(f, 0);
            const float d = line[delayed(position, mDelay, mask)];
            const float w = x - g * d;
            out[f * stride] = g * w + d;
            writeSample(line, mSize, position, w);
            position = (position + 1) & mask;
            ++f;
            continue;
        }
        const __m128 g = loadGroup(gain, f);
        const __m128 x = loadGroup(input, f);
        const __m128 d = _mm_loadu_ps(line + delayed(position, mDelay, mask));
        const __m128 w = _mm_sub_ps(x, _mm_mul_ps(g, d));
        storeGroup(output, f, _mm_add_ps(_mm_mul_ps(g, w), d));
        writeGroup(line, mSize, position, w);
        position = (position + kGroup) & mask;
        f += 4;
    }
    mWritePosition = static_cast<int32>(position);
}

void NestedAllpassDelay::init(uint32 size) {
    allocateLine(mOuterLine, size);
    allocateLine(mInnerLine, size);
    mSize = size;
    mOuterDelay = 0;
    mInnerDelay = 0;
    mWritePosition = 0;
}

void NestedAllpassDelay::clear() noexcept {
    mOuterLine.zero();
    mInnerLine.zero();
}

void NestedAllpassDelay::process(const AudioBuffer& input, AudioBuffer& output, const AudioBuffer& outerGain,
                                 const AudioBuffer& innerGain, int32 frames) noexcept {
    if (mSize == 0) {
        output.clear();
        return;
    }
    const int32 n = framesWithin(frames, output, input, outerGain, &innerGain);
    output.setConstant(false);
    float* outer = mOuterLine.data();
    float* inner = mInnerLine.data();
    const uint32 mask = mSize - 1;
    uint32 position = static_cast<uint32>(mWritePosition) & mask;
    float* out = output.samples();
    const int32 stride = output.channels();
    const bool grouped = readsWrittenSamples(mOuterDelay, mask) && readsWrittenSamples(mInnerDelay, mask);
    for (int32 f = 0; f < n;) {
        if (f + 4 > n || position + kGroup > mSize || !grouped) {
            const float g1 = outerGain.sample(f, 0);
            const float g2 = innerGain.sample(f, 0);
            const float x = input.sample(f, 0);
            const float b = outer[delayed(position, mOuterDelay, mask)];
            const float c = inner[delayed(position, mInnerDelay, mask)];
            const float v = x - g1 * b;
            out[f * stride] = g1 * v + b;
            const float w = v - g2 * c;
            writeSample(outer, mSize, position, g2 * w + c);
            writeSample(inner, mSize, position, w);
            position = (position + 1) & mask;
            ++f;
            continue;
        }
        const __m128 g1 = loadGroup(outerGain, f);
        const __m128 g2 = loadGroup(innerGain, f);
        const __m128 x = loadGroup(input, f);
        const __m128 b = _mm_loadu_ps(outer + delayed(position, mOuterDelay, mask));
        const __m128 c = _mm_loadu_ps(inner + delayed(position, mInnerDelay, mask));
        const __m128 v = _mm_sub_ps(x, _mm_mul_ps(g1, b));
        storeGroup(output, f, _mm_add_ps(_mm_mul_ps(g1, v), b));
        const __m128 w = _mm_sub_ps(v, _mm_mul_ps(g2, c));
        writeGroup(outer, mSize, position, _mm_add_ps(_mm_mul_ps(g2, w), c));
        writeGroup(inner, mSize, position, w);
        position = (position + kGroup) & mask;
        f += 4;
    }
    mWritePosition = static_cast<int32>(position);
}

} // namespace engine
