/*
 * Carries one plug-in parameter's values between the document, its graph node and the plug-in
 * host. Values set by the application, a preset or the plug-in meet in setGuiValue(), which stores
 * them and sends the node the value with two flags telling how to treat it. Values coming up from
 * the node are stored without being sent down again. Conversion requests go to the host with a
 * ConversionHandler, whose single answer is posted to the object manager and ends in an atom
 * callback under the caller's request id. Conversions and context menus need a parent contents
 * that is connected.
 */
#include "engine/slave/model/plugin/PluginDeviceParameterAtom.h"

#include "base/core/Exception.h"
#include "base/core/MemoryStreams.h"
#include "engine/core/core/Arguments.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/parameter/ValueAtomNode.h"
#include "engine/slave/model/plugin/PluginDeviceContents.h"
#include "engine/slave/model/plugin/PluginDeviceParameterAtomNode.h"
#include "schema/vantel_core/Vst3PluginDeviceParameterAtomBase.h"
#include "pluginhost/lib/protocol/PluginHostSenders.h"
#include "pluginhost/lib/protocol/ProtocolMessages.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace vnl::core {

using base::core::String;

namespace {

/// The smallest item on the wire: a separator, its kind alone.
constexpr std::size_t kSmallestMenuItemBytes = 4;

void logError(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
}

/// Receives one conversion answer for a parameter and posts it to the object manager.
class ConversionHandler : public engine::PluginHostReplyHandler {
public:
    // The handler keeps the atom and its contents alive until a reply, an error or a cancel takes
    // them. toText picks which pair of atom callbacks the outcome ends in.
    ConversionHandler(PluginDeviceParameterAtom* atom, PluginDeviceContents* contents, int32 requestId, bool toText)
        : mAtom(atom), mContents(contents), mRequestId(requestId), mToText(toText) {}

    void onReply(const SmartPtr<engine::PluginHostReply>& reply) override {
        // Plain variables, not a structured binding: lambdas capture them (clang 14 refuses bindings).
        auto taken = take();
        SmartPtr<PluginDeviceParameterAtom> atom = std::move(taken.first);
        SmartPtr<PluginDeviceContents> contents = std::move(taken.second);
        // Null means that an earlier reply, error or cancel took the references, so a second
        // outcome is ignored.
        if (atom == nullptr) {
            return;
        }
        // Copied to locals so that the posted task captures values and not this handler, which may
        // be gone when the task runs.
        const int32 requestId = mRequestId;
        const bool toText = mToText;
        contents->postToObjectManager([atom, reply, requestId, toText](PluginDeviceContents&) {
            // Field 1 holds the parameter index and field 4 the result, read as text or as a real
            // number depending on the direction. The index is compared when the task runs, not
            // when the reply arrives.
            const auto* answer = dynamic_cast<const engine::protocol::ProtocolReply*>(reply.get());
            // An answer for another parameter (the list changed meanwhile) is not this parameter's.
            if (answer == nullptr || answer->mFields.intAt(1) != atom->getPluginParamIndex()) {
                return;
            }
            if (toText) {
                atom->engineComputedTextFromNormalizedValue(requestId, answer->mFields.textAt(4));
            } else {
                atom->engineComputedNormalizedValueFromText(requestId, answer->mFields.realAt(4));
            }
        });
    }
    void onError(const String& text) override {
        // Plain variables, not a structured binding: lambdas capture them (clang 14 refuses bindings).
        auto taken = take();
        SmartPtr<PluginDeviceParameterAtom> atom = std::move(taken.first);
        SmartPtr<PluginDeviceContents> contents = std::move(taken.second);
        if (atom == nullptr) {
            return;
        }
        const int32 requestId = mRequestId;
        const bool toText = mToText;
        contents->postToObjectManager([atom, text, requestId, toText](PluginDeviceContents&) {
            if (toText) {
                logError("Could not compute parameter text from normalized value: " + text.toStdString());
                atom->engineFailedToComputedTextFromNormalizedValue(requestId, text);
            } else {
                logError("Could not compute parameter normalized value from text: " + text.toStdString());
                atom->engineFailedToComputedNormalizedValueFromText(requestId, text);
            }
        });
    }
    // Dropping the references is all a cancel does: a reply that arrives afterwards finds a null
    // atom and posts nothing.
    void cancel() override { take(); }

private:
    /// The atom and the contents, once: an answered handler holds neither, so a proxy that keeps it holds no
    /// cycle back to the contents.
    std::pair<SmartPtr<PluginDeviceParameterAtom>, SmartPtr<PluginDeviceContents>> take() {
        // The lock makes the hand-over one step: when a reply, an error and a cancel race, one
        // gets the references and the others get null.
        std::lock_guard<std::mutex> guard(mLock);
        SmartPtr<PluginDeviceParameterAtom> atom = std::move(mAtom);
        SmartPtr<PluginDeviceContents> contents = std::move(mContents);
        mAtom = nullptr;
        mContents = nullptr;
        return {atom, contents};
    }

    std::mutex mLock;
    SmartPtr<PluginDeviceParameterAtom> mAtom;
    SmartPtr<PluginDeviceContents> mContents;
    int32 mRequestId;
    bool mToText;
};

} // namespace

// Null when there is no parent or the parent is of another class, so callers test the result
// before use.
PluginDeviceContents* PluginDeviceParameterAtom::contents() const {
    return dynamic_cast<PluginDeviceContents*>(getParent());
}

EngineObjectNode* PluginDeviceParameterAtom::createNode() {
    // The echo choice is made once, here; the node keeps it from construction on.
    return new PluginDeviceParameterAtomNode(this, echoesPluginValueChanges());
}

bool PluginDeviceParameterAtom::echoesPluginValueChanges() const {
    return dynamic_cast<const Vst3PluginDeviceParameterAtomBase*>(this) != nullptr;
}

void PluginDeviceParameterAtom::receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) {
    // A payload of another type gives null, and the message then goes to the base class even if
    // its id matches one below.
    const auto* message = dynamic_cast<const ValueAtomMessage*>(payload);
    if (message != nullptr && id == ValueAtomNode::kAutomationValueMessage) {
        // An obsolete parameter drops automation values, but the message still counts as handled
        // and does not reach the base class.
        if (!getIsObsolete()) {
            setValueFromAutomationPlayback(message->mValue);
        }
        return;
    }
    if (message != nullptr && id == ValueAtomNode::kEngineValueMessage) {
        setDocumentValueFromEngine(message->mValue, mappingOf(message));
        // Stored only: the node has the value already.
        PluginDeviceParameterAtomBase::setGuiValue(message->mValue);
        return;
    }
    PluginDeviceParameterAtomBase::receiveNodeMessage(id, payload);
}

// The node gets a record even when the stored value is unchanged, so it still learns the flags of
// a repeated value.
void PluginDeviceParameterAtom::setGuiValue(double value) {
    if (!std::isfinite(value)) {
        logRefusedValue("is not finite: refused", value);
        return;
    }
    if (value != getGuiValue()) {
        PluginDeviceParameterAtomBase::setGuiValue(value);
    }
    // While a preset is assigned every value counts as the plug-in's own; a value the plug-in reported is
    // remembered so that it is not sent back, except while the plug-in's own edit gesture runs.
    bool fromPlugin = mSettingFromPlugin;
    bool remember = mSettingFromPlugin;
    // A plain application change to 0.5 sends {0.5, false, false}. A plug-in report of 0.5 outside
    // a gesture, or a value set during a preset, sends {0.5, true, true}. A report during a
    // gesture sends {0.5, false, true}: the node takes it as an application change yet still
    // remembers it as the plug-in's own.
    if ((mSettingFromPlugin && !mBeingEdited) || assigningPreset()) {
        fromPlugin = true;
        remember = true;
    } else {
        fromPlugin = false;
    }
    auto* record = new engine::Arguments();
    // The push order is a contract with the node, which reads the double at 0 and the bools at 1
    // and 2.
    record->pushDouble(value);
    record->pushBool(fromPlugin);
    record->pushBool(remember);
    sendArgumentsToNode(ValueAtomNode::kValueKey, record);
}

// The node queues changes under its own copy of the index; without the message it would keep
// addressing the old parameter.
void PluginDeviceParameterAtom::setPluginParamIndex(int32 value) {
    PluginDeviceParameterAtomBase::setPluginParamIndex(value);
    sendArgumentsToNode(PluginDeviceParameterAtomNode::kPluginParamIndexKey, engine::Arguments::ofInt(value));
}

void PluginDeviceParameterAtom::setIsObsolete(bool value) {
    PluginDeviceParameterAtomBase::setIsObsolete(value);
    sendArgumentsToNode(PluginDeviceParameterAtomNode::kObsoleteKey, engine::Arguments::ofBool(value));
}

void PluginDeviceParameterAtom::setBeingEdited(bool editing) {
    // setGuiValue() reads this flag, so values the plug-in reports after this call carry the flags
    // of a gesture.
    mBeingEdited = editing;
    sendArgumentsToNode(PluginDeviceParameterAtomNode::kBeingEditedKey, engine::Arguments::ofBool(editing));
}

void PluginDeviceParameterAtom::updateValueFromPlugin(double value) {
    // Set only around the nested call. If it stayed set, later application changes would be
    // remembered as the plug-in's own values.
    mSettingFromPlugin = true;
    setGuiValue(value);
    mSettingFromPlugin = false;
    PluginDeviceParameterAtomBase::updateValueFromPlugin(value);
}

void PluginDeviceParameterAtom::askEngineToComputeTextFromNormalizedValue(int32 requestId, double normalizeValue) {
    PluginDeviceContents* owner = contents();
    if (owner == nullptr || !owner->isConnected()) {
        engineFailedToComputedTextFromNormalizedValue(requestId, String(PluginDeviceContents::kNotConnectedReason));
        return;
    }
    // The local smart pointer keeps the handler alive for the catch block, whatever the failed
    // send did with it.
    SmartPtr<engine::PluginHostReplyHandler> handler(new ConversionHandler(this, owner, requestId, true));
    try {
        engine::protocol::computeParameterTextFromNormalizedValue(*owner->hostProxy(), owner->instanceId(),
                                                                  getPluginParamIndex(), normalizeValue, handler);
    } catch (const base::core::Exception& failure) {
        // If the handler was already answered or cancelled, onError() finds no atom, so the
        // application is not told twice.
        handler->onError(failure.getMessage());
    }
}

void PluginDeviceParameterAtom::askEngineToComputeNormalizedValueFromText(int32 requestId, const String& value) {
    PluginDeviceContents* owner = contents();
    if (owner == nullptr || !owner->isConnected()) {
        engineFailedToComputedNormalizedValueFromText(requestId, String(PluginDeviceContents::kNotConnectedReason));
        return;
    }
    // False selects the value callbacks, so the reply is read as a real number.
    SmartPtr<engine::PluginHostReplyHandler> handler(new ConversionHandler(this, owner, requestId, false));
    try {
        engine::protocol::computeParameterNormalizedValueFromText(*owner->hostProxy(), owner->instanceId(),
                                                                  getPluginParamIndex(), value, handler);
    } catch (const base::core::Exception& failure) {
        handler->onError(failure.getMessage());
    }
}

SmartPtr<engine::ContextMenuInfo> PluginDeviceParameterAtom::readContextMenu(
    const std::vector<base::core::uint8>& bytes) {
    try {
        base::core::VectorInputStream in(&bytes);
        // The check looks into the vector and leaves the stream at its start for the reader.
        // Shorter data skips the check and goes to the reader as it is.
        if (bytes.size() >= 4) {
            // The count is stored most significant byte first. Each shifted byte is widened to
            // unsigned because 128 or more shifted by 24 does not fit a signed int. For example,
            // 00 00 00 03 at the head of 12 bytes claims 3 items, but (12 - 4) / 4 leaves room for
            // 2, so it is refused.
            const std::size_t count = static_cast<std::uint32_t>(bytes[0]) << 24 |
                                      static_cast<std::uint32_t>(bytes[1]) << 16 |
                                      static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
            // A count the bytes cannot hold is malformed, not a reason to read on.
            if (count > (bytes.size() - 4) / kSmallestMenuItemBytes) {
                throw base::core::IOException(String("Context menu item count exceeds its data"));
            }
        }
        return engine::ContextMenuInfo::read(in);
    } catch (const base::core::Exception& failure) {
        logError("Could not read context menu info from application: " + failure.getMessage().toStdString());
        return nullptr;
    }
}

void PluginDeviceParameterAtom::createdContextMenu(const std::vector<base::core::uint8>& menuInfoData) {
    SmartPtr<engine::ContextMenuInfo> menu = readContextMenu(menuInfoData);
    // Malformed data becomes an empty menu, so a connected host still gets an answer.
    if (menu == nullptr) {
        menu = new engine::ContextMenuInfo();
    }
    PluginDeviceContents* owner = contents();
    if (owner != nullptr && owner->isConnected()) {
        engine::protocol::createdContextMenu(*owner->hostProxy(), owner->instanceId(), menu);
    }
}

} // namespace vnl::core
