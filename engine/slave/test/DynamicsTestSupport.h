#pragma once

// Shared by the math, logic, dynamics, envelope and audio-effect processor tests: records from port codes, a
// block context, one block run as the audio thread runs it (real-time, allocation trap armed), event sources.

#include "engine/core/core/ProcessContext.h"
#include "engine/core/core/Processor.h"
#include "engine/core/core/ProcessorCreator.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/port/Outport.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/test/ProcessorTestSupport.h"

#include <bit>
#include <cstdint>
#include <initializer_list>

namespace vnl::common_atoms::test {

using base::core::int32;
using base::core::uint32;

inline constexpr int32 kFrames = 128;
inline constexpr double kRate = 48000.0;

/// A record with these input and output codes and no atom.
inline engine::ProcessorConstructionRecord record(std::initializer_list<int32> inputs,
                                                  std::initializer_list<int32> outputs, int32 shift = 0) {
    return engine::ProcessorConstructionRecord(shift, nullptr, engine::PortLayout(inputs), engine::PortLayout(outputs));
}

/// A block of `frames` frames at `rate`.
inline engine::ProcessContext context(int32 frames = kFrames, double rate = kRate) {
    engine::ProcessContext result;
    result.setFrames(frames);
    result.setSampleRate(rate);
    return result;
}

/// Runs `processor`'s published callback for one block; false when it publishes none.
inline bool run(engine::Processable& processor, engine::ProcessContext& block) {
    processor.updateProcessCallback();
    return engine::test::invokeRealtime(processor.processCallback(), block);
}

/// The buffer at the end of `processor`'s output `index`.
inline const engine::AudioBuffer& out(engine::Processor& processor, uint32 index = 0) {
    return *static_cast<engine::AudioOutport*>(processor.getOutport(index))->chainEndAudioBuffer();
}

/// The bit pattern of a float.
inline std::uint32_t bits(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

/// An event outport a test fills with one kind of event.
template <typename Event> struct EventSource {
    explicit EventSource(int32 code) : mPort(code, 64) {}
    void set(std::initializer_list<Event> events) {
        mPort.clear();
        for (const Event& event : events) {
            mPort.pushEvent(event);
        }
    }
    engine::EventOutport mPort;
};

} // namespace vnl::common_atoms::test
