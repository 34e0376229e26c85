#include "engine/core/processor/ChannelConverterProcessor.h"

#include "base/core/Assert.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/processor/RateConversionSupport.h"

namespace engine {

namespace {

/// The site the unsupported-combination check reports.
constexpr const char* kCheckSource = "engine/core/processor/ChannelConverterProcessor";
/// Its line, as reports of this check have always named it.
constexpr int32 kCheckLine = 49;

/// Reports the unsupported combination; once the site is skipped, only that it was ignored.
void reportUnsupportedCombination() {
    static bool skipAlways = false;
    if (!base::core::gAssertionsEnabled) {
        return;
    }
    // A failure report is the one place a callback change may use the heap.
    base::core::RealtimeAllocationAllowed allowed;
    if (skipAlways) {
        base::core::assertionIgnored("false", "", kCheckSource, kCheckLine);
        return;
    }
    base::core::assertionFailed("false", "", kCheckSource, kCheckLine, skipAlways);
}

/// The first code of `layout`, which must be audio; throws std::invalid_argument otherwise.
int32 firstAudioCode(const PortLayout& layout) {
    firstAudioChannels(layout, "ChannelConverterProcessor", true);
    return layout.code(0);
}

} // namespace

ChannelConverterProcessor::Output::Output(int32 code, int32 frames)
    : AudioOutport(is64BitAudioCode(code) ? AudioBuffer::create64(frames, channelCountOfCode(code))
                                          : AudioBuffer::create(frames, channelCountOfCode(code))) {}

ChannelConverterProcessor::ChannelConverterProcessor(const ProcessorPortLayouts& layouts)
    : mInput(firstAudioChannels(layouts.mInputs, "ChannelConverterProcessor", true)),
      mOutput(firstAudioCode(layouts.mOutputs), runningInternalBlockSize() << layouts.mOversamplingShift),
      mInputChannels(static_cast<uint8>(channelCountOfCode(layouts.mInputs.code(0)))),
      mInputIs64Bit(is64BitAudioCode(layouts.mInputs.code(0))) {}

ProcessCallback ChannelConverterProcessor::getProcessCallback() {
    const AudioBuffer& out = *mOutput.buffer();
    if (!mInputIs64Bit && out.bytesPerSample() == 4) {
        if (mInputChannels == 1 && out.channels() == 2) {
            return ProcessCallback::bind<&ChannelConverterProcessor::widen>(this);
        }
        if (mInputChannels == 2 && out.channels() == 1) {
            return ProcessCallback::bind<&ChannelConverterProcessor::narrow>(this);
        }
    }
    reportUnsupportedCombination();
    return {};
}

void ChannelConverterProcessor::widen(ProcessContext& context) {
    const AudioBuffer& in = *mInput.buffer();
    AudioBuffer& out = *mOutput.buffer();
    if (in.channels() != 1 || in.bytesPerSample() != 4) {
        out.clear();
        return;
    }
    AudioBuffer::monoToStereo(out, in, framesWithin(framesWithin(context.mFrames, in), out));
}

void ChannelConverterProcessor::narrow(ProcessContext& context) {
    const AudioBuffer& in = *mInput.buffer();
    AudioBuffer& out = *mOutput.buffer();
    if (in.channels() != 2 || in.bytesPerSample() != 4) {
        out.clear();
        return;
    }
    AudioBuffer::stereoToMono(out, in, framesWithin(framesWithin(context.mFrames, in), out));
}

} // namespace engine
