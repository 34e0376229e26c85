/*
 * Turns the operations that model objects invoke into text that a test can compare with the lines
 * it expects. Attribute and pointer changes are accepted and dropped, while an invoked operation
 * is formatted at once and appended to one public list. The invoking object is not part of the
 * text, so calls from two objects can be told apart only by name, arguments and order.
 */
#pragma once

// A change recorder that keeps the operations an object sends to the application, one line each: "name(a, b)",
// a vector argument as its elements separated by spaces.

#include "base/core/PrimitiveValue.h"
#include "base/core/Vector.h"
#include "solvane/lib/core/ChangeRecorder.h"
#include "solvane/lib/core/OperationDefinition.h"

#include <string>
#include <vector>

namespace vnl::test {

class SentOperations final : public solvane::core::ChangeRecorder {
public:
    using int32 = base::core::int32;

    // Value changes leave no line, so operations stay next to each other in mLines even when
    // attributes are set between them.
    void setBoolValue(solvane::core::ModelObject*, const solvane::core::BoolAttributeDefinition*, bool) override {}
    void setInt32Value(solvane::core::ModelObject*, const solvane::core::Int32AttributeDefinition*, int32) override {}
    void setInt64Value(solvane::core::ModelObject*, const solvane::core::Int64AttributeDefinition*,
                       base::core::int64) override {}
    void setFloatValue(solvane::core::ModelObject*, const solvane::core::FloatAttributeDefinition*, float) override {}
    void setDoubleValue(solvane::core::ModelObject*, const solvane::core::DoubleAttributeDefinition*,
                        double) override {}
    void setStringValue(solvane::core::ModelObject*, const solvane::core::StringAttributeDefinition*,
                        const base::core::String&) override {}
    void recordUUIDValueChange(solvane::core::ModelObject*, const solvane::core::UUIDAttributeDefinition*,
                               const base::core::UUID&) override {}
    void recordByteArrayValueChange(solvane::core::ModelObject*, const solvane::core::ByteArrayAttributeDefinition*,
                                    const std::vector<base::core::uint8>&) override {}
    void recordInt32ArrayValueChange(solvane::core::ModelObject*, const solvane::core::Int32ArrayAttributeDefinition*,
                                     const std::vector<int32>&) override {}
    void recordFloatArrayValueChange(solvane::core::ModelObject*, const solvane::core::FloatArrayAttributeDefinition*,
                                     const std::vector<float>&) override {}
    void recordEnumValueChange(solvane::core::ModelObject*, const solvane::core::EnumAttributeDefinition*,
                               solvane::core::EnumValue*) override {}
    void recordPointerChange(solvane::core::OneToOneRelationship*, solvane::core::ModelObject*) override {}
    // An int32 vector is tried first, then a double vector, and anything else is written through
    // toString(). No arguments give "name()", and an empty vector leaves nothing between its
    // separators.
    void invokeOperation(solvane::core::ModelObject*, const solvane::core::OperationDefinition* operation,
                         const std::vector<base::core::SmartPtr<base::core::Object>>& arguments) override {
        std::string line = operation->getName().toStdString() + "(";
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            line += i == 0 ? "" : ", ";
            if (auto* sizes = dynamic_cast<const base::core::Vector<int32>*>(arguments[i].get())) {
                for (std::size_t k = 0; k < sizes->mElements.size(); ++k)
                    line += (k == 0 ? "" : " ") + std::to_string(sizes->mElements[k]);
            } else if (auto* rates = dynamic_cast<const base::core::Vector<double>*>(arguments[i].get())) {
                // The cast cuts off the fraction: 48000.0 and 48000.5 both read "48000", so rates
                // that differ only after the point give the same line.
                for (std::size_t k = 0; k < rates->mElements.size(); ++k)
                    line += (k == 0 ? "" : " ") + std::to_string(static_cast<int32>(rates->mElements[k]));
            } else {
                line += arguments[i]->toString().toStdString();
            }
        }
        mLines.push_back(line + ")");
    }

    // One entry per invocation, in call order. Nothing in the class empties it, so a test that
    // checks in stages has to clear it or count on from the old size.
    std::vector<std::string> mLines;
};

} // namespace vnl::test
