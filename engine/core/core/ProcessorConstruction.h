#pragma once

// Building a processor from its construction record, and the rates and sizes its oversampling shift gives it.
//
// A processor running at oversampling shift s sees the engine's sample rate and internal block size multiplied by
// 2^s. The forms without a rate or size read the running engine (currentEngine()); the others serve code that
// knows its own rate.

#include "base/core/Types.h"
#include "engine/core/core/ProcessorCreator.h"

namespace engine {

using base::core::int32;

/// Builds the processor of `record`'s creator in `memory` (of the processor's size and alignment) for `voice`;
/// null when the record has no creator or `memory` is null.
Processor* createThroughCreator(const ProcessorConstructionRecord& record, void* memory,
                                ProcessorVoice voice = ProcessorVoice{});

/// `sampleRate` multiplied by 2^`shift` (a negative shift divides).
float effectiveSampleRate(int32 shift, double sampleRate) noexcept;
/// The running engine's sample rate multiplied by 2^`shift`; 0 without an engine.
float effectiveSampleRate(int32 shift) noexcept;

/// `blockSize` shifted left by `shift` (right for a negative shift).
int32 effectiveBlockSize(int32 shift, int32 blockSize) noexcept;
/// The running engine's internal block size shifted left by `shift`; 0 without an engine.
int32 effectiveBlockSize(int32 shift) noexcept;

/// The rate class of `sampleRate` at `shift`: the effective rate truncated to an integer gives 1 below 64,000,
/// 2 from 64,000 to 127,999 and 4 from 128,000 on.
int32 sampleRateClass(int32 shift, double sampleRate) noexcept;
/// The rate class of the running engine's sample rate at `shift`.
int32 sampleRateClass(int32 shift) noexcept;

} // namespace engine
