/*
 * Forwards construction to the record's creator and derives rates, block sizes and rate classes
 * from an oversampling shift, the shorter overloads feeding engine values to the longer.
 */
#include "engine/core/core/ProcessorConstruction.h"

#include "engine/core/core/Engine.h"

#include <cmath>

namespace engine {

Processor* createThroughCreator(const ProcessorConstructionRecord& record, void* memory, ProcessorVoice voice) {
    if (record.mCreator == nullptr) {
        return nullptr;
    }
    return record.mCreator->constructAt(memory, record, voice);
}

float effectiveSampleRate(int32 shift, double sampleRate) noexcept {
    return static_cast<float>(std::ldexp(sampleRate, shift));
}

float effectiveSampleRate(int32 shift) noexcept {
    return effectiveSampleRate(shift, static_cast<double>(currentSampleRate()));
}

int32 effectiveBlockSize(int32 shift, int32 blockSize) noexcept {
    // Shifting by a negative count is undefined, hence the two branches; 64 at shift -2 gives 16,
    // and a right shift drops the remainder.
    return shift >= 0 ? blockSize << shift : blockSize >> -shift;
}

int32 effectiveBlockSize(int32 shift) noexcept {
    return effectiveBlockSize(shift, currentInternalBlockSize());
}

int32 sampleRateClass(int32 shift, double sampleRate) noexcept {
    // For example, 48000 at shift 1 becomes 96000, which is class 2; at shift 2 it is 192000,
    // class 4.
    const double rate = std::trunc(static_cast<double>(effectiveSampleRate(shift, sampleRate)));
    if (rate < 64000.0) {
        return 1;
    }
    return rate < 128000.0 ? 2 : 4;
}

int32 sampleRateClass(int32 shift) noexcept {
    return sampleRateClass(shift, static_cast<double>(currentSampleRate()));
}

} // namespace engine
