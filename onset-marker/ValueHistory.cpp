#include "onset-marker/ValueHistory.h"

namespace onsetmarker {

ValueHistory::ValueHistory(int32 capacity, int32 delay)
    : mInput(engine::AudioBuffer::create(1, 1)), mOutput(engine::AudioBuffer::create(1, 1)) {
    mDelay.init(capacity, 1);
    mDelay.setTime(delay);
    mInput->setConstant(false);
}

float ValueHistory::push(float value) noexcept {
    mInput->samples()[0] = value;
    mDelay.process(*mInput, *mOutput, 1);
    return mOutput->samples()[0];
}

float ValueHistory::written(int32 writesAgo) const noexcept {
    const auto mask = static_cast<base::core::uint32>(mDelay.cbufLen() - 1);
    const auto index =
        (static_cast<base::core::uint32>(mDelay.writeIndex()) - static_cast<base::core::uint32>(writesAgo)) & mask;
    return mDelay.buffer()[index];
}

MovingAverage::MovingAverage(int32 length, int32 capacity)
    : mHistory(capacity, length), mScale(1.0f / static_cast<float>(length)) {}

} // namespace onsetmarker
