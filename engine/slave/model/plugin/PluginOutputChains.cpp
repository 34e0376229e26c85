/*
 * Splits the outputs of one plug-in instance over nested device chains and mixes the results into
 * the device's output. Each chain carries a pair of output indices, sent from the document object
 * to its node, with -1 for no pair. The container node connects each chain's spare outport to that
 * chain's own input, so writing the spare buffer feeds the chain. In each block it first fills
 * these buffers from the instance's native outputs, then runs the chains and adds up what they
 * produce.
 */
#include "engine/slave/model/plugin/PluginOutputChains.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/AudioBuffer.h"
#include "pluginhost/lib/PluginAudioContext.h"

#include <algorithm>
#include <cmath>

namespace vnl::core {

PluginOutputNestedDeviceChainNode::PluginOutputNestedDeviceChainNode(NestedDeviceChain* chain)
    : NestedDeviceChainNode(chain) {
    // A chain of another class has no indices and starts without a pair.
    auto* output = dynamic_cast<PluginOutputNestedDeviceChain*>(chain);
    const auto pair = output != nullptr ? PluginOutputNestedDeviceChain::pairOf(output->getOutputIndices())
                                        : std::pair<int32, int32>{-1, -1};
    mLeft = pair.first;
    mRight = pair.second;
}

void PluginOutputNestedDeviceChainNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key != kOutputPairKey) {
        NestedDeviceChainNode::setArguments(key, arguments);
        return;
    }
    // An incomplete message leaves the current pair in place.
    if (arguments == nullptr || arguments->count() < 2) {
        return;
    }
    mLeft = arguments->intAt(0);
    mRight = arguments->intAt(1);
    if (mLeft == -1) {
        invalidate();
    }
}

EngineObjectNode* PluginOutputNestedDeviceChain::createNode() {
    return new PluginOutputNestedDeviceChainNode(this);
}

// One index feeds both sides, so {3} gives (3, 3), while {2, 3} gives (2, 3). An empty list or one
// with more than two entries gives (-1, -1), and the container skips that chain.
std::pair<int32, int32> PluginOutputNestedDeviceChain::pairOf(const std::vector<int32>& indices) noexcept {
    if (indices.size() == 1) {
        return {indices[0], indices[0]};
    }
    if (indices.size() == 2) {
        return {indices[0], indices[1]};
    }
    return {-1, -1};
}

void PluginOutputNestedDeviceChain::setOutputIndices(const std::vector<int32>& value) {
    if (value != getOutputIndices()) {
        PluginOutputNestedDeviceChainBase::setOutputIndices(value);
    }
    // The pair goes to the node even when the stored list did not change.
    const auto pair = pairOf(value);
    sendArgumentsToNode(PluginOutputNestedDeviceChainNode::kOutputPairKey,
                        engine::Arguments::ofTwoInts(pair.first, pair.second));
}

PluginMultioutDeviceChainContainerNode::PluginMultioutDeviceChainContainerNode(Component* container) noexcept
    : MultiNestedDeviceChainContainerNode(container) {}

void PluginMultioutDeviceChainContainerNode::feedFromSpare(NestedDeviceChainNode& chain) noexcept {
    // A chain without a spare outport is left unconnected. The buffer is cleared before it is
    // connected, so the chain starts from silence and not from old samples.
    if (engine::AudioOutport* spare = chain.spareAudioOutport()) {
        spare->buffer()->clear();
        chain.connectInput(0, spare);
    }
}

void PluginMultioutDeviceChainContainerNode::chainInserted(int64 index) {
    feedFromSpare(*chainAt(index));
}

void PluginMultioutDeviceChainContainerNode::attachSettingsNode() {
    MultiNestedDeviceChainContainerNode::attachSettingsNode();
    // Chains adopted while the node was built may have made their spare outports only since.
    for (int64 i = 0; i < mChains.size(); ++i) {
        feedFromSpare(*mChains.at(i));
    }
}

engine::ProcessCallback PluginMultioutDeviceChainContainerNode::getProcessCallback() {
    // With no chains there is nothing to run, so the node reports itself not busy and returns an
    // empty callback.
    if (mChains.empty()) {
        setBusy(false);
        return {};
    }
    return engine::ProcessCallback::bind<&PluginMultioutDeviceChainContainerNode::process>(this);
}

void PluginMultioutDeviceChainContainerNode::process(engine::ProcessContext& context) {
    // Set before the early return, so a block without a main output counts as silent.
    mAllSilent = true;
    if (mMainOut == nullptr) {
        return;
    }
    engine::AudioBuffer& out = *mMainOut;
    out.clear();
    const engine::PluginNativeAudioContext* native = mAudioContext != nullptr ? mAudioContext->nativeContext() : nullptr;
    // Without a native context the output count is 0, which makes every pair invalid; the loops
    // below then never reach the null pointer.
    const int32 outputs = native != nullptr ? mAudioContext->outputChannelCount() : 0;
    // Bounded by both buffers, since the same count is used to write the spare buffers and the
    // main output.
    const int32 frames = std::clamp(context.mFrames, 0, std::min(out.maxFrames(), NestedDeviceChainNode::kSpareFrames));
    auto pairOf = [outputs](const NestedDeviceChainNode* chain) {
        // The unchecked cast relies on every child of this container being a
        // PluginOutputNestedDeviceChainNode.
        const auto* output = static_cast<const PluginOutputNestedDeviceChainNode*>(chain);
        // Both indices must exist in the current layout. With 4 outputs, (2, 3) is valid and (3,
        // 4) is not, and the chain is then skipped whole, not fed on one side.
        const bool valid = output->leftIndex() >= 0 && output->leftIndex() < outputs && output->rightIndex() >= 0 &&
                           output->rightIndex() < outputs;
        return valid ? std::pair<int32, int32>{output->leftIndex(), output->rightIndex()}
                     : std::pair<int32, int32>{-1, -1};
    };

    // Each chain hears its pair of the instance's outputs.
    for (int64 i = 0; i < mChains.size(); ++i) {
        NestedDeviceChainNode* chain = mChains.at(i);
        const auto [left, right] = pairOf(chain);
        engine::AudioOutport* spare = chain->spareAudioOutport();
        // The test for left comes first because it guards the reads of native and the indexing
        // after it.
        if (left < 0 || spare == nullptr || native->mOutputs[left] == nullptr || native->mOutputs[right] == nullptr) {
            continue;
        }
        engine::AudioBuffer& pair = *spare->buffer();
        // This has to come before the stride is read, as a constant buffer has none.
        pair.setConstant(false);
        float* samples = pair.samples();
        const int32 stride = pair.frameStride();
        float peak = 0.0F;
        for (int32 f = 0; f < frames; ++f) {
            const float l = native->mOutputs[left][f];
            const float r = native->mOutputs[right][f];
            samples[f * stride] = l;
            samples[f * stride + 1] = r;
            peak = std::max({peak, std::fabs(l), std::fabs(r)});
        }
        if (!(peak <= kClamp)) {
            for (int32 f = 0; f < frames; ++f) {
                for (int32 c = 0; c < 2; ++c) {
                    float& s = samples[f * stride + c];
                    s = std::isnan(s) ? 0.0F : std::clamp(s, -kClamp, kClamp);
                }
            }
        } else if (peak < kSilenceFloor) {
            pair.clear();
        }
        // Asked only now, because the level check above may have cleared the pair.
        chain->setInputActivity(!pair.isConstantZero(), false);
    }

    // Then every chain with a pair runs and its output joins the device's.
    float* mixed = nullptr;
    int32 outStride = 0;
    for (int64 i = 0; i < mChains.size(); ++i) {
        NestedDeviceChainNode* chain = mChains.at(i);
        // A chain without a valid pair is neither run nor mixed.
        if (pairOf(chain).first < 0) {
            continue;
        }
        // A chain with nothing to run sleeps and passes its pair through: that is its output too.
        chain->processCallback().invoke(context);
        const auto* result = static_cast<const engine::AudioBuffer*>(chain->getOutport(0)->chainEndBuffer());

        if (result == nullptr || result->isConstantZero()) {
            continue;
        }
        // mAllSilent also tells whether the mix has been prepared. The first chain with sound
        // opens the output buffer and zeroes it, and later chains add to it. If no chain has
        // sound, the output keeps its cleared state from the start of the block.
        if (mAllSilent) {
            // A constant buffer has no frame stride: take it once the buffer holds frames.
            out.setConstant(false);
            mixed = out.samples();
            outStride = out.frameStride();
            std::fill(mixed, mixed + static_cast<std::ptrdiff_t>(frames) * outStride, 0.0F);
        }
        mAllSilent = false;
        // A result with one channel gives last = 0, so min(c, last) reads channel 0 for both
        // sides; with two channels, each side reads its own.
        const int32 last = std::max(result->channels() - 1, 0);
        for (int32 f = 0; f < frames; ++f) {
            for (int32 c = 0; c < 2; ++c) {
                mixed[f * outStride + c] += result->sample(f, std::min(c, last));
            }
        }
    }

}

EngineObjectNode* PluginMultioutDeviceChainContainer::createNode() {
    return new PluginMultioutDeviceChainContainerNode(this);
}

} // namespace vnl::core
