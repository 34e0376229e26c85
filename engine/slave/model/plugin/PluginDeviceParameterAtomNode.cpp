/*
 * Turns a parameter's value path into changes queued on the contents node. setArguments() takes
 * values and flags from the atom, takeLaneValues() works out the effective value, and one of two
 * process routines samples it through sendBlock(). Every sample passes sendToPlugin(), which
 * compares it with the last value sent and with the value the plug-in itself reported. A pending
 * report is held in mPluginEcho, where -1 means none.
 */
#include "engine/slave/model/plugin/PluginDeviceParameterAtomNode.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/slave/model/parameter/ParameterModulation.h"
#include "engine/slave/model/plugin/PluginDeviceContentsNode.h"
#include "engine/slave/model/plugin/PluginDeviceParameterAtom.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vnl::core {

namespace {

// NaN fails both comparisons and becomes 0; 1.7 becomes 1 and -0.2 becomes 0.
float clampUnit(float value) noexcept {
    // Not finite counts as the lower end: a plug-in must never see NaN.
    return value > 1.0F ? 1.0F : (value > 0.0F ? value : 0.0F);
}

} // namespace

PluginDeviceParameterAtomNode::PluginDeviceParameterAtomNode(PluginDeviceParameterAtom* atom, bool echoes)
    : TypedValueAtomNode<float>(atom, 0.0F, kResetValue, kResetValue), mLastSent(atom->getGuiValue()),
      mPluginParamIndex(atom->getPluginParamIndex()), mEchoes(echoes), mIsObsolete(atom->getIsObsolete()) {
    // The reset value lies far outside 0 to 1, so it cannot be mistaken for a normalized value.
    mAutomationBase = kResetValue;
    mEffective = kResetValue;
}

void PluginDeviceParameterAtomNode::initialize() {
    setValue(static_cast<float>(mLastSent), kEngineOrigin, 0);
    TypedValueAtomNode<float>::initialize();
}

engine::Outport* PluginDeviceParameterAtomNode::getOutport(uint32) {
    return nullptr;
}

void PluginDeviceParameterAtomNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (arguments == nullptr) {
        return;
    }
    switch (key) {
    case kValueKey:
        if (arguments->count() >= 3 && std::isfinite(arguments->doubleAt(0))) {
            const double value = arguments->doubleAt(0);
            setValue(static_cast<float>(value), arguments->boolAt(1) ? kPresetOrInputOrigin : kApplicationOrigin, 0);
            if (arguments->boolAt(2)) {
                // The plug-in's own value: recognised when it comes back out of the value path.
                mPluginEcho = static_cast<float>(value);
                // An idle node runs no block, so without waking it the remembered value would stay
                // pending.
                leaveIdle();
            }
        }
        break;
    case kObsoleteKey:
        mIsObsolete = arguments->count() > 0 && arguments->boolAt(0);
        break;
    case kPluginParamIndexKey:
        if (arguments->count() > 0) {
            mPluginParamIndex = arguments->intAt(0);
            leaveIdle();
        }
        return;
    case kBeingEditedKey:
        mBeingEdited = arguments->count() > 0 && arguments->boolAt(0);
        // Samples were held back during the gesture; waking the node lets the next block compare
        // the current value with the last one sent.
        if (!mBeingEdited) {
            leaveIdle();
        }
        break;
    default:
        break;
    }
    TypedValueAtomNode<float>::setArguments(key, arguments);
}

AutomationLaneChain* PluginDeviceParameterAtomNode::createLaneChain() {
    return new AutomationLaneChain(AutomationLaneChain::kDecimalLanes, 3, kFloatAutomationEventCode);
}

void PluginDeviceParameterAtomNode::setFromNormalized(double x, EngineObjectNode* source, int32 time) {
    // std::clamp passes NaN through, so it has to be stopped before the clamp.
    if (std::isfinite(x)) {
        queueUserInput(static_cast<float>(std::clamp(x, 0.0, 1.0)), source, time);
    }
}

double PluginDeviceParameterAtomNode::normalize(float value) const {
    return clampUnit(value);
}

bool PluginDeviceParameterAtomNode::skipsPresetChangeRecording() const {
    return true;
}

engine::ProcessCallback PluginDeviceParameterAtomNode::routine() {
    if (mHasModulation) {
        return engine::ProcessCallback::bind<&PluginDeviceParameterAtomNode::processModulated>(this);
    }
    return engine::ProcessCallback::bind<&PluginDeviceParameterAtomNode::process>(this);
}

bool PluginDeviceParameterAtomNode::outputMustChange() const {
    return mCachedPublished != mAutomationBase;
}

void PluginDeviceParameterAtomNode::takeLaneValues(const AutomationLaneChain& chain) {
    double absolute = 0.0;
    // Without an absolute lane value the earlier base stays. The combined result goes to
    // mEffective alone, so repeated calls do not pile up on the base.
    if (chain.absoluteValue(absolute)) {
        mAutomationBase = static_cast<float>(absolute);
    }
    mEffective = static_cast<float>(chain.combine(mAutomationBase, 0.0, 1.0, 0.0));
}

void PluginDeviceParameterAtomNode::writeDisplay(float value) noexcept {
    if (mDisplaySlot != nullptr) {
        const float shown = clampUnit(value);
        std::memcpy(mDisplaySlot, &shown, sizeof(shown));
    }
}

void PluginDeviceParameterAtomNode::sendToPlugin(int32 frame, float value) noexcept {
    if (mContentsNode == nullptr || static_cast<double>(value) == mLastSent) {
        return;
    }
    // Suppose 0.25 was sent last and the plug-in reports 0.5. When 0.5 arrives here it matches the
    // echo: an echoing instance gets it flagged true, another gets nothing. Either way the echo is
    // cleared and 0.5 becomes the last value sent, so later samples of 0.5 stop at the test above.
    // The exact comparison works because the echo was rounded to float when stored.
    if (static_cast<double>(value) != mPluginEcho) {
        mContentsNode->queueParameterChange(frame, mPluginParamIndex, value, false);
    } else {
        if (mEchoes) {
            mContentsNode->queueParameterChange(frame, mPluginParamIndex, value, true);
        }
        mPluginEcho = -1.0;
    }
    mLastSent = value;
}

void PluginDeviceParameterAtomNode::sendBlock(engine::ProcessContext& context, const float* modulation) noexcept {
    const int32 frames = std::clamp(context.mFrames, 1, ModulationSum::kMaxFrames);
    // The bound is inclusive so that a length that is a multiple of the step also samples its last
    // frame: 64 frames give f = 0 and 64, which become frames 0 and 63.
    for (int32 f = 0; f <= frames; f += kSampleStep) {
        const int32 frame = std::min(f, frames - 1);
        if (mBeingEdited) {
            // Passing the echo itself makes it match in sendToPlugin(), so automation and
            // modulation cannot work against the user's hand in the plug-in.
            if (mPluginEcho != -1.0) {
                sendToPlugin(frame, static_cast<float>(mPluginEcho));
            }
            continue;
        }
        const float value = mEffective + (modulation != nullptr ? modulation[frame] : 0.0F);
        sendToPlugin(frame, clampUnit(value));
    }
}

void PluginDeviceParameterAtomNode::process(engine::ProcessContext& context) noexcept {
    if (!mIsObsolete) {
        sendBlock(context, nullptr);
    }
    // The display shows the last value sent, not the lane value. With no observer the node sleeps
    // until something calls leaveIdle().
    if (observed()) {
        writeDisplay(static_cast<float>(mLastSent));
    } else {
        goIdle();
    }
    finishBlock();
}

void PluginDeviceParameterAtomNode::processModulated(engine::ProcessContext& context) noexcept {
    // The upper limit keeps the loops inside the stack array below; the lower one keeps frames - 1
    // a valid index.
    const int32 frames = std::clamp(context.mFrames, 1, ModulationSum::kMaxFrames);
    ModulationSum sum;
    for (int64 i = 0; i < modulations().size(); ++i) {
        ParameterModulationNode* mapping = modulations().at(i);
        sum.add(mapping->modulationSignal(context), mapping->modulationAmount(), frames);
    }
    float samples[ModulationSum::kMaxFrames];
    for (int32 f = 0; f < frames; ++f) {
        samples[f] = sum.at(f);
    }
    // No goIdle() in this routine: modulation can move the result while the parameter's own value
    // stands still.
    if (!mIsObsolete) {
        sendBlock(context, samples);
    }
    if (observed()) {
        writeDisplay(static_cast<float>(mLastSent));
    }
    finishBlock();
}

} // namespace vnl::core
