/*
 * Moves float arrays between the model object and its graph node. Downward, setData stores the
 * value in the base class and then passes the node a fresh copy in a record; without a node,
 * storing is all that happens. Upward, receiveNodeMessage copies an array out of a node message
 * and ends in setData, so an array from the graph takes the same downward path as one set by the
 * model.
 */
#include "engine/slave/model/atoms/DataArrayComponent.h"

#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "engine/slave/model/atoms/DataArrayComponentNode.h"

namespace vnl::common_atoms {

vnl::core::EngineObjectNode* DataArrayComponent::createNode() {
    return new DataArrayComponentNode(this, getDataSize());
}

void DataArrayComponent::setData(const std::vector<float>& value) {
    DataArrayComponentBase::setData(value);
    auto* node = dynamic_cast<DataArrayComponentNode*>(getNode());
    if (node == nullptr) {
        return;
    }
    // The size is widened to 64 bits before the multiplication so that a huge array cannot
    // overflow it. With a 64-byte payload, 20 values make 80 bytes and log a cut to 16.
    if (static_cast<base::core::int64>(value.size()) * 4 > node->payloadBytes()) {
        base::core::standardErrorStream().writeLine(base::core::StringBuilder()
                                                        .append("Data array of ")
                                                        .append(static_cast<base::core::int32>(value.size()))
                                                        .append(" values cut to the ")
                                                        .append(node->payloadBytes() / 4)
                                                        .append(" its events carry"));
    }
    sendArgumentsToNode(DataArrayComponentNode::kDataKey, new DataArrayArguments(value));
}

void DataArrayComponent::receiveNodeMessage(base::core::int32 id, engine::NodeMessagePayload* payload) {
    auto* message = dynamic_cast<DataArrayMessage*>(payload);
    if (id != DataArrayComponentNode::kDataMessage || message == nullptr) {
        return;
    }
    // The values are copied out because the message only borrows a block of the node, which may be
    // overwritten once the message is deleted.
    const std::vector<float> values(message->values(), message->values() + message->bytes() / 4);
    setDataAndPublish(values);
    setData(values);
}

} // namespace vnl::common_atoms
