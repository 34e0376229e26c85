#pragma once

// A ChangeRecorder that logs every call, with the value the object still held at that moment: that is how the
// tests prove a change reaches the client before it is stored.

#include "base/core/StringBuilder.h"
#include "solvane/lib/core/ChangeRecorder.h"
#include "solvane/lib/core/EnumAttributeDefinition.h"
#include "solvane/lib/core/EnumValue.h"
#include "solvane/lib/core/OneToOneRelationship.h"
#include "solvane/lib/core/OperationDefinition.h"
#include "solvane/lib/core/TypedAttributeDefinitions.h"

#include <string>
#include <vector>

namespace solvane::test {

/// One recorded call.
struct RecordedChange {
    std::string mOperation;      ///< the recorder operation called
    core::ModelObject* mObject;  ///< the object changed
    base::core::int32 mMemberId; ///< the attribute's member id
    std::string mNewValue;       ///< the value handed over, as text
    std::string mHeldValue;      ///< the value the object held during the call, as text
    core::ModelObject* mTarget = nullptr;         ///< recordPointerChange: the new target
    core::OperationArguments mArguments;          ///< invokeOperation: the arguments handed over
};

/// Appends one element; narrow integers print as numbers, not characters.
inline void appendText(base::core::StringBuilder& text, base::core::uint8 value) {
    text << static_cast<base::core::int32>(value);
}
/// Appends one element; narrow integers print as numbers.
inline void appendText(base::core::StringBuilder& text, base::core::int16 value) {
    text << static_cast<base::core::int32>(value);
}
/// Appends an enumeration value's name, or "null".
inline void appendText(base::core::StringBuilder& text, const core::EnumValue* value) {
    text << (value != nullptr ? value->getName() : base::core::String("null"));
}
/// Appends a UUID's text.
inline void appendText(base::core::StringBuilder& text, const base::core::UUID& value) {
    text << value.toString();
}
/// Appends a number, bool or String as StringBuilder writes it.
template <class T> void appendText(base::core::StringBuilder& text, const T& value) {
    text << value;
}

/// The text the tests compare: values as appendText writes them, vectors as "[a,b]".
template <class T> std::string textOf(const T& value) {
    base::core::StringBuilder text;
    if constexpr (requires { value.begin(); }) {
        text << '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first)
                text << ',';
            first = false;
            appendText(text, static_cast<typename T::value_type>(element));
        }
        text << ']';
    } else {
        appendText(text, value);
    }
    return base::core::String(text).toStdString();
}

/// Logs every call in order.
class RecordingChangeRecorder final : public core::ChangeRecorder {
public:
    void setBoolValue(core::ModelObject* o, const core::BoolAttributeDefinition* d, bool v) override {
        add("setBoolValue", o, d, v);
    }
    void setInt32Value(core::ModelObject* o, const core::Int32AttributeDefinition* d, base::core::int32 v) override {
        add("setInt32Value", o, d, v);
    }
    void setInt64Value(core::ModelObject* o, const core::Int64AttributeDefinition* d, base::core::int64 v) override {
        add("setInt64Value", o, d, v);
    }
    void setFloatValue(core::ModelObject* o, const core::FloatAttributeDefinition* d, float v) override {
        add("setFloatValue", o, d, v);
    }
    void setDoubleValue(core::ModelObject* o, const core::DoubleAttributeDefinition* d, double v) override {
        add("setDoubleValue", o, d, v);
    }
    void setStringValue(core::ModelObject* o, const core::StringAttributeDefinition* d,
                        const base::core::String& v) override {
        add("setStringValue", o, d, v);
    }
    void recordUUIDValueChange(core::ModelObject* o, const core::UUIDAttributeDefinition* d,
                               const base::core::UUID& v) override {
        add("recordUUIDValueChange", o, d, v);
    }
    void recordByteArrayValueChange(core::ModelObject* o, const core::ByteArrayAttributeDefinition* d,
                                    const std::vector<base::core::uint8>& v) override {
        add("recordByteArrayValueChange", o, d, v);
    }
    void recordInt32ArrayValueChange(core::ModelObject* o, const core::Int32ArrayAttributeDefinition* d,
                                     const std::vector<base::core::int32>& v) override {
        add("recordInt32ArrayValueChange", o, d, v);
    }
    void recordFloatArrayValueChange(core::ModelObject* o, const core::FloatArrayAttributeDefinition* d,
                                     const std::vector<float>& v) override {
        add("recordFloatArrayValueChange", o, d, v);
    }
    void recordEnumValueChange(core::ModelObject* o, const core::EnumAttributeDefinition* d,
                               core::EnumValue* v) override {
        add("recordEnumValueChange", o, d, v);
    }

    /// Held value: the target the owner still holds; new value: "null" or "target".
    void recordPointerChange(core::OneToOneRelationship* relationship, core::ModelObject* target) override {
        core::ModelObject* held = relationship->getTarget();
        mChanges.push_back({"recordPointerChange", relationship->getObject(), relationship->getDefinition()->getId(),
                            target != nullptr ? "target" : "null", held != nullptr ? "target" : "null", target, {}});
    }
    /// New value: the arguments' texts as "[a,b]".
    void invokeOperation(core::ModelObject* object, const core::OperationDefinition* operation,
                         const core::OperationArguments& arguments) override {
        base::core::StringBuilder text;
        text << '[';
        for (std::size_t index = 0; index < arguments.size(); ++index) {
            if (index > 0)
                text << ',';
            text << (arguments[index] != nullptr ? arguments[index]->toString() : base::core::String("null"));
        }
        text << ']';
        mChanges.push_back({"invokeOperation", object, operation->getId(), base::core::String(text).toStdString(), "",
                            nullptr, arguments});
    }

    std::vector<RecordedChange> mChanges; ///< every call, in order

private:
    template <class Definition, class Value>
    void add(const char* operation, core::ModelObject* object, const Definition* definition, const Value& value) {
        mChanges.push_back({operation, object, definition->getId(), textOf(value), textOf(definition->get(object)), nullptr, {}});
    }
};

} // namespace solvane::test
