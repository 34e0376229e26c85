/*
 * Creates the attribute list when first asked for and drops the message's reference to it on
 * destruction.
 */
#include "pluginhost/lib/vst3/Vst3Message.h"

namespace engine {

Vst3Message::~Vst3Message() {
    if (mAttributes) {
        mAttributes->release();
    }
}

vst3::IAttributeList* Vst3Message::getAttributes() {
    if (!mAttributes) {
        mAttributes = new Vst3AttributeList();
    }
    return mAttributes;
}

} // namespace engine
