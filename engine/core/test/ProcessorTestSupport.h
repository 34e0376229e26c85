#pragma once

// Support shared by the processor tests: port layouts from lists of codes, a signal source (an audio outport whose
// buffer the test fills, to connect to an inport), and runRealtime(), through which every test runs a processor's
// process path as the audio thread does: marked real-time with the allocation trap armed, so in the dev and asan
// builds any heap use on that path ends the test program ("Heap allocation on a real-time thread").
//
// Keep assertions outside runRealtime(): a failing one allocates its message.

#include "base/core/RealtimeAllocationTrap.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/core/ProcessCallback.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/Outport.h"
#include "engine/core/port/PortLayout.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace engine::test {

/// The layouts of a processor with these input and output codes.
inline ProcessorPortLayouts layouts(std::initializer_list<int32> inputs, std::initializer_list<int32> outputs,
                                    int32 oversamplingShift = 0) {
    return ProcessorPortLayouts{oversamplingShift, PortLayout(inputs), PortLayout(outputs)};
}

/// Runs `body` on the calling thread marked real-time, the trap armed: heap use inside ends the program.
template <typename Body> decltype(auto) runRealtime(Body&& body) {
    base::core::RealtimeScope realtime;
    return std::forward<Body>(body)();
}

/// Invokes `callback` for one block of `context` as the audio thread does (see runRealtime()); its result.
inline bool invokeRealtime(const ProcessCallback& callback, ProcessContext& context) {
    return runRealtime([&] { return callback.invoke(context); });
}

/// An outport whose buffer a test fills.
class Signal {
public:
    /// `channels` channels of room for `frames` frames.
    explicit Signal(int32 channels, int32 frames = kMaxInternalBlockSize) : mPort(channels, frames) {}

    /// The constant form holding `value` on every channel: the whole first group of eight samples.
    void setConstant(float value) {
        std::fill(buffer().samples(), buffer().samples() + 8, value);
        buffer().setConstant(true);
    }
    /// The constant form holding `values`, one per channel.
    void setConstant(std::initializer_list<float> values) {
        std::copy(values.begin(), values.end(), buffer().samples());
        buffer().setConstant(true);
    }
    /// Frame f, channel c = value(f, c) for the first `frames` frames.
    template <typename F> void setFrames(int32 frames, F value) {
        const int32 channels = buffer().channels();
        for (int32 f = 0; f < frames; ++f) {
            for (int32 c = 0; c < channels; ++c) {
                buffer().samples()[f * channels + c] = value(f, c);
            }
        }
        buffer().setConstant(false);
    }

    /// The buffer the test fills.
    AudioBuffer& buffer() { return *mPort.buffer(); }
    /// The port to connect.
    AudioOutport* port() { return &mPort; }

private:
    AudioOutport mPort;
};

} // namespace engine::test
