/*
 * Keeps one process-wide model with the protocol module registered in it, and renders the module's
 * definitions as text. A global test environment builds the model before the first test runs, and
 * the class lookup and the dump both go through that same model. The dump walks the classes and
 * hands each member to helpers that pick the text by its run-time type. That text is compared
 * character for character with a golden file, so a change of wording or spacing here needs that
 * file replaced too.
 */
#include "solvane/lib/protocol-schema/test/ProtocolSchemaFixture.h"

#include "schema/solvane_protocol/SolvaneProtocolModule.h"
#include "solvane/lib/core/EnumAttributeDefinition.h"
#include "solvane/lib/core/EnumDefinition.h"
#include "solvane/lib/core/MemberDefinition.h"
#include "solvane/lib/core/OneToManyRelationshipDefinition.h"
#include "solvane/lib/core/OneToOneRelationshipDefinition.h"
#include "solvane/lib/core/OperationDefinition.h"
#include "solvane/lib/core/TypedAttributeDefinitions.h"

#include <gtest/gtest.h>

#include <sstream>

namespace solvane::protocol::test {

core::Model& protocolModel() {
    // The initializer of a function-local static runs once, even with concurrent first calls, so
    // the module is registered with exactly one model.
    static core::Model* model = [] {
        auto* created = new core::Model();
        // This reference is never given back, so smart pointers that come and go cannot bring the
        // count to zero and delete the model while tests still use it.
        created->incrementRefCount();
        ensureProtocolModule(*created);
        return created;
    }();
    return *model;
}

namespace {

/// Registers the module before any test, so that messages made directly (new LoginRequest()) find their classes.
class ProtocolModuleEnvironment : public ::testing::Environment {
public:
    // Called for its side effect only; the returned reference is not needed.
    void SetUp() override { protocolModel(); }
};

// The initializer runs during static initialization, ahead of RUN_ALL_TESTS. GoogleTest takes
// ownership of the environment and deletes it, so it must come from new and must not be deleted
// here.
[[maybe_unused]] ::testing::Environment* const gProtocolModuleEnvironment =
    ::testing::AddGlobalTestEnvironment(new ProtocolModuleEnvironment());

} // namespace

// Takes the bare name and adds the module prefix: "request" is looked up as
// "solvane_protocol.request". The failure is not fatal to the test, so a caller goes on with the
// null pointer unless it asserts for itself.
core::ClassDefinition* protocolClass(const char* name) {
    core::ClassDefinition* found = protocolModel().findClass(base::core::String(("solvane_protocol." + std::string(name)).c_str()));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

namespace {

/// " [min..max]" of a numeric attribute; "none" for an absent bound.
template <class D> std::string boundsOf(const D* numeric) {
    auto text = [](const base::core::SmartPtr<base::core::Number>& n) {
        if (n == nullptr)
            return std::string("none");
        return n->toString().toStdString();
    };
    // The default comes first, then minimum and maximum. An attribute with neither bound, such as
    // the value of float_protocol_value, ends in "bounds=none..none".
    return " default=" + text(numeric->getDefault()) + " bounds=" + text(numeric->getMinimum()) + ".." +
           text(numeric->getMaximum());
}

// Tries the attribute kinds one after another and answers at the first cast that succeeds. Numeric
// kinds add their default and bounds, strings their default and lengths, and the array kinds and
// uuid only their word.
std::string attributeText(core::MemberDefinition* member) {
    using namespace core;
    if (auto* d = dynamic_cast<Int32AttributeDefinition*>(member))
        return "int32" + boundsOf(d);
    if (auto* d = dynamic_cast<Int64AttributeDefinition*>(member))
        return "int64" + boundsOf(d);
    if (auto* d = dynamic_cast<FloatAttributeDefinition*>(member))
        return "float" + boundsOf(d);
    if (auto* d = dynamic_cast<DoubleAttributeDefinition*>(member))
        return "double" + boundsOf(d);
    // The default is an object that may be null, which gives three outcomes: none, true or false.
    if (auto* d = dynamic_cast<BoolAttributeDefinition*>(member))
        return std::string("bool default=") +
               (d->getDefault() == nullptr ? "none" : (d->getDefault()->getValue() ? "true" : "false"));
    if (auto* d = dynamic_cast<StringAttributeDefinition*>(member)) {
        // The quotes keep a default whose text is none apart from an absent default.
        return "string default=" + (d->hasDefault() ? "\"" + d->getDefault().toStdString() + "\"" : "none") +
               " lengths=" + std::to_string(d->getMinimumLength()) + ".." + std::to_string(d->getMaximumLength());
    }
    if (dynamic_cast<UUIDAttributeDefinition*>(member) != nullptr)
        return "uuid";
    if (dynamic_cast<ByteArrayAttributeDefinition*>(member) != nullptr)
        return "byte_array";
    if (dynamic_cast<BoolArrayAttributeDefinition*>(member) != nullptr)
        return "bool_array";
    if (dynamic_cast<Int16ArrayAttributeDefinition*>(member) != nullptr)
        return "int16_array";
    if (dynamic_cast<Int32ArrayAttributeDefinition*>(member) != nullptr)
        return "int32_array";
    if (dynamic_cast<Int64ArrayAttributeDefinition*>(member) != nullptr)
        return "int64_array";
    if (dynamic_cast<FloatArrayAttributeDefinition*>(member) != nullptr)
        return "float_array";
    if (dynamic_cast<DoubleArrayAttributeDefinition*>(member) != nullptr)
        return "double_array";
    if (dynamic_cast<StringArrayAttributeDefinition*>(member) != nullptr)
        return "string_array";
    if (auto* d = dynamic_cast<EnumAttributeDefinition*>(member))
        return "enum " + d->getEnumDefinition()->getName().toStdString();
    // A kind without a branch above shows up in the dump under this text instead of stopping it.
    return "unknown attribute kind";
}

// Relationships and operations are recognised first, so only the remaining members reach
// attributeText().
std::string memberText(core::MemberDefinition* member) {
    std::ostringstream line;
    line << "  " << member->getId() << " " << member->getName().toStdString() << " ";
    if (auto* one = dynamic_cast<core::OneToOneRelationshipDefinition*>(member)) {
        line << "one_to_one " << one->getKind().toStdString() << " "
             << one->getTargetClass()->getName().toStdString() << (one->isNullable() ? " nullable" : "");
    } else if (auto* many = dynamic_cast<core::OneToManyRelationshipDefinition*>(member)) {
        line << "one_to_many " << many->getKind().toStdString() << " "
             << many->getTargetClass()->getName().toStdString() << " item=" << many->getItemName().toStdString();
    } else if (dynamic_cast<core::OperationDefinition*>(member) != nullptr) {
        line << "operation";
    } else {
        line << attributeText(member);
    }
    // asProperty() can answer null, so it is tested before the transient flag is read.
    if (auto* property = member->asProperty(); property != nullptr && property->isTransient())
        line << " transient";
    // Inherited members are printed again under each subclass; this suffix shows which class
    // introduced them.
    line << " declared_by=" << member->getDeclaringClass()->getName().toStdString();
    return line.str();
}

} // namespace

std::string dumpDefinitions() {
    std::ostringstream out;
    const core::ModuleDefinition* module = protocolModel().findModule("solvane_protocol");
    for (const base::core::SmartPtr<core::ClassDefinition>& c : module->getClasses()) {
        // With the table's values, class 28 gives "28 request : object abstract" and class 95
        // gives "95 composite_request : request default_constructor".
        out << c->getId() << " " << c->getName().toStdString() << " : " << c->getSuperclass()->getName().toStdString()
            << (c->isAbstract() ? " abstract" : "") << (c->hasDefaultConstructor() ? " default_constructor" : "")
            << "\n";
        for (const base::core::SmartPtr<core::MemberDefinition>& m : c->getMembers())
            out << memberText(m.get()) << "\n";
    }
    return out.str();
}

} // namespace solvane::protocol::test
