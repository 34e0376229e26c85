#pragma once

// Layout checks shared by the math, logic, dynamics and effect processors, on top of AtomProcessorSupport: the
// output frame count of a record, and the channel counts an input may have beside its output.
//
// A layout that does not fit is refused with std::invalid_argument at construction, so no routine reads a buffer
// as wider than it is.

#include "engine/core/core/ProcessorCreator.h"
#include "engine/slave/model/atoms/AtomProcessorSupport.h"

namespace vnl::common_atoms {

/// The frames of a processor's own output buffers: the engine's internal block size at the record's oversampling.
int32 blockFrames(const engine::ProcessorConstructionRecord& record) noexcept;

/// The channel count of input code `index`, or `fallback` when the layout lists no such input; throws for a code
/// that is not float audio.
int32 inputChannels(const engine::ProcessorConstructionRecord& record, int64 index, int32 fallback,
                    const char* processor);

/// The channel count of input code `index` (`channels` when not listed), which must be `channels` or 1; throws.
int32 fullOrMonoInputChannels(const engine::ProcessorConstructionRecord& record, int64 index, int32 channels,
                              const char* processor);

/// Throws unless input code `index` (when listed) has `channels` channels.
void checkMatchingInput(const engine::ProcessorConstructionRecord& record, int64 index, int32 channels,
                        const char* processor);

} // namespace vnl::common_atoms
