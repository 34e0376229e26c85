#pragma once

// Changing the channel count of an audio signal between mono and stereo.

#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/core/port/PortLayout.h"
#include "engine/core/core/ProcessorCreator.h"

#include <tuple>

namespace engine {

/// Widens mono to stereo (x, x) or narrows stereo to mono (L + R) × 0.5; every other combination of channel
/// counts or sample sizes fails an assertion and publishes the empty callback.
class ChannelConverterProcessor : public FixedPortsProcessor<ChannelConverterProcessor> {
public:
    /// Ports for the first input and output codes (audio, 32- or 64-bit); the outport holds the running block size
    /// shifted by the layouts' oversampling shift, in the sample size of its code. Throws std::invalid_argument for
    /// a layout without audio codes, std::bad_alloc.
    explicit ChannelConverterProcessor(const ProcessorPortLayouts& layouts);
    /// As above, from the record's layouts.
    explicit ChannelConverterProcessor(const ProcessorConstructionRecord& record)
        : ChannelConverterProcessor(record.mLayouts) {}

    /// The signal to convert.
    auto inports() { return std::tie(mInput); }
    /// The converted signal.
    auto outports() { return std::tie(mOutput); }

    /// Widening for one channel into two, narrowing for two into one (32-bit samples on both sides); otherwise
    /// reports the failed assertion and answers the empty callback.
    ProcessCallback getProcessCallback() override;

private:
    /// An audio outport whose buffer has the sample size of its code.
    class Output : public AudioOutport {
    public:
        /// A buffer of `frames` frames of the channels and sample size of audio `code`.
        Output(int32 code, int32 frames);
    };

    void widen(ProcessContext& context);
    void narrow(ProcessContext& context);

    AudioInport mInput;
    Output mOutput;
    /// The channel count of the first input code.
    uint8 mInputChannels;
    /// The first input code is a 64-bit one.
    bool mInputIs64Bit;
};

} // namespace engine
