#pragma once

// The host's IMessage: an id text and an attribute list made on first use.

#include "pluginhost/lib/vst3/Vst3AttributeList.h"

#include <string>

namespace engine {

class Vst3Message : public Vst3Object<vst3::IMessage, vst3::IMessage_iid> {
public:
    ~Vst3Message() override;

    /// The id, zero-terminated; valid until the next setMessageID().
    vst3::FIDString getMessageID() override { return mId.c_str(); }
    /// Copies the id; null empties it.
    void setMessageID(vst3::FIDString id) override { mId = id ? id : ""; }
    /// The list, made on the first call; the message keeps the only reference it takes.
    vst3::IAttributeList* getAttributes() override;

private:
    std::string mId;
    Vst3AttributeList* mAttributes = nullptr;
};

} // namespace engine
