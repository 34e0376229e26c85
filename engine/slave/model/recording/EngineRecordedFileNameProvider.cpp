/*
 * Builds the node that numbers recordings: made with a stored number of 7, it hands out 8 first,
 * then 9.
 */
#include "engine/slave/model/recording/EngineRecordedFileNameProvider.h"

namespace vnl::core {

EngineObjectNode* EngineRecordedFileNameProvider::createNode() {
    return new EngineRecordedFileNameProviderNode(this);
}

EngineRecordedFileNameProviderNode::EngineRecordedFileNameProviderNode(EngineRecordedFileNameProvider* provider)
    : EngineObjectNode(provider), mBaseName(provider->getBaseName()), mNumber(provider->getRecordingNumber()) {}

} // namespace vnl::core
