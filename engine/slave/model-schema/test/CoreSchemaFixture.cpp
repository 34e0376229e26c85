/*
 * Builds one process-wide schema model and renders a module of it as plain text. The first call to
 * coreModel creates the model and registers the core modules; a gtest environment makes that call
 * before the tests run, and the class lookup and the dump read the same model afterwards.
 * dumpModule walks the classes and then the enumerations, handing each member to memberText, which
 * picks a layout by run-time type and leaves attributes to attributeText. The spacing and word
 * order of the string pieces are part of the compared result, so changing them changes every
 * affected dump.
 */
#include "engine/slave/model-schema/test/CoreSchemaFixture.h"

#include "schema/vantel_core/VantelCoreModule.h"
#include "solvane/lib/core/EnumAttributeDefinition.h"
#include "solvane/lib/core/EnumDefinition.h"
#include "solvane/lib/core/EnumValue.h"
#include "solvane/lib/core/MemberDefinition.h"
#include "solvane/lib/core/OneToManyRelationshipDefinition.h"
#include "solvane/lib/core/OneToOneRelationshipDefinition.h"
#include "solvane/lib/core/OperationDefinition.h"
#include "solvane/lib/core/TypedAttributeDefinitions.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vnl::core::test {

using solvane::core::ClassDefinition;
using solvane::core::MemberDefinition;

solvane::core::Model& coreModel() {
    // A function-local static runs the lambda once, even when several threads arrive together;
    // later calls reuse the pointer.
    static solvane::core::Model* model = [] {
        auto* created = new solvane::core::Model();
        // This reference is not given back here, so handles to the model that come and go do not
        // bring its count down to zero.
        created->incrementRefCount();
        ensureCoreModules(*created);
        return created;
    }();
    return *model;
}

namespace {

/// Registers the modules before any test, so that objects made directly (new Time()) find their classes.
class CoreModulesEnvironment : public ::testing::Environment {
public:
    void SetUp() override { coreModel(); }
};

// The initializer runs during static initialization, ahead of RUN_ALL_TESTS. gtest takes ownership
// of the environment, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const gCoreModulesEnvironment =
    ::testing::AddGlobalTestEnvironment(new CoreModulesEnvironment());

} // namespace

ClassDefinition* coreClass(const char* name) {
    // The module prefix is added here, so callers pass the bare class name.
    ClassDefinition* found = coreModel().findClass(base::core::String(("vantel_core." + std::string(name)).c_str()));
    // EXPECT records the failure and carries on, so the null still reaches the caller. ASSERT
    // would not compile in a function that returns a value.
    EXPECT_NE(found, nullptr) << name;
    return found;
}

namespace {

/// " default=.. bounds=min..max" of a numeric attribute; "none" for what is absent.
template <class D> std::string boundsOf(const D* numeric) {
    // Default, minimum and maximum share this conversion. A default of 3 with no minimum and a
    // maximum of 10 gives " default=3 bounds=none..10".
    auto text = [](const base::core::SmartPtr<base::core::Number>& n) {
        return n == nullptr ? std::string("none") : n->toString().toStdString();
    };
    return " default=" + text(numeric->getDefault()) + " bounds=" + text(numeric->getMinimum()) + ".." +
           text(numeric->getMaximum());
}

// The casts are tried in order and the first match wins. A kind without a branch still yields
// text, so it shows up in the dump instead of vanishing.
std::string attributeText(MemberDefinition* member) {
    using namespace solvane::core;
    if (auto* d = dynamic_cast<Int32AttributeDefinition*>(member))
        return "int32" + boundsOf(d);
    if (auto* d = dynamic_cast<Int64AttributeDefinition*>(member))
        return "int64" + boundsOf(d);
    if (auto* d = dynamic_cast<FloatAttributeDefinition*>(member))
        return "float" + boundsOf(d);
    if (auto* d = dynamic_cast<DoubleAttributeDefinition*>(member))
        return "double" + boundsOf(d);
    // The default is a pointer, which keeps an absent default ("none") apart from an explicit
    // false.
    if (auto* d = dynamic_cast<BoolAttributeDefinition*>(member))
        return std::string("bool default=") +
               (d->getDefault() == nullptr ? "none" : (d->getDefault()->getValue() ? "true" : "false"));
    if (auto* d = dynamic_cast<StringAttributeDefinition*>(member)) {
        // The quotes keep an empty default, printed as "", apart from no default at all.
        return "string default=" + (d->hasDefault() ? "\"" + d->getDefault().toStdString() + "\"" : "none") +
               " lengths=" + std::to_string(d->getMinimumLength()) + ".." + std::to_string(d->getMaximumLength());
    }
    if (dynamic_cast<UUIDAttributeDefinition*>(member) != nullptr)
        return "uuid";
    if (dynamic_cast<ByteArrayAttributeDefinition*>(member) != nullptr)
        return "byte_array";
    if (dynamic_cast<Int32ArrayAttributeDefinition*>(member) != nullptr)
        return "int32_array";
    if (dynamic_cast<FloatArrayAttributeDefinition*>(member) != nullptr)
        return "float_array";
    if (dynamic_cast<Int16ArrayAttributeDefinition*>(member) != nullptr)
        return "int16_array";
    if (dynamic_cast<Int64ArrayAttributeDefinition*>(member) != nullptr)
        return "int64_array";
    if (dynamic_cast<DoubleArrayAttributeDefinition*>(member) != nullptr)
        return "double_array";
    if (dynamic_cast<StringArrayAttributeDefinition*>(member) != nullptr)
        return "string_array";
    if (dynamic_cast<BoolArrayAttributeDefinition*>(member) != nullptr)
        return "bool_array";
    if (auto* d = dynamic_cast<EnumAttributeDefinition*>(member)) {
        std::string text = "enum " + d->getEnumDefinition()->getQualifiedName().toStdString() + " default=";
        if (EnumValueDefinition* value = d->getDefault())
            return text + value->getName().toStdString() + " " + std::to_string(value->getOrdinal());
        return text + "none";
    }
    return "unknown attribute kind";
}

// Relationships and operations are recognised first; whatever remains is treated as an attribute.
std::string memberText(MemberDefinition* member) {
    std::ostringstream line;
    line << "  " << member->getId() << " " << member->getName().toStdString() << " ";
    if (auto* one = dynamic_cast<solvane::core::OneToOneRelationshipDefinition*>(member)) {
        line << (dynamic_cast<solvane::core::MovableOneToOneRelationshipDefinition*>(member) != nullptr
                     ? "movable_one_to_one "
                     : "one_to_one ")
             << one->getKind().toStdString() << " " << one->getTargetClass()->getName().toStdString()
             << (one->isNullable() ? " nullable" : "");
    } else if (auto* many = dynamic_cast<solvane::core::OneToManyRelationshipDefinition*>(member)) {
        line << "one_to_many " << many->getKind().toStdString() << " "
             << many->getTargetClass()->getName().toStdString() << " item=" << many->getItemName().toStdString();
    } else if (auto* operation = dynamic_cast<solvane::core::OperationDefinition*>(member)) {
        line << "operation(";
        // Empty before the first parameter only, so parameters a and b give "operation(a, b)".
        const char* separator = "";
        for (const auto& parameter : operation->getParameters()) {
            line << separator << parameter->getName().toStdString();
            separator = ", ";
        }
        line << ")" << (operation->isReducible() ? " reducible" : "");
    } else {
        line << attributeText(member);
        // Attributes are marked when they are not reducible, whereas operations are marked when
        // they are.
        if (auto* attribute = dynamic_cast<solvane::core::AttributeDefinition*>(member);
            attribute != nullptr && !attribute->isReducible())
            line << " not_reducible";
    }
    // asProperty can give null, so it is tested before the transient flag is read.
    if (auto* property = member->asProperty(); property != nullptr && property->isTransient())
        line << " transient";
    line << " declared_by=" << member->getDeclaringClass()->getName().toStdString();
    return line.str();
}

} // namespace

std::string dumpModule(const char* moduleName) {
    std::ostringstream out;
    const solvane::core::ModuleDefinition* module = coreModel().findModule(moduleName);
    // An unknown module yields a readable line, so a comparison fails with its name in the output.
    if (module == nullptr)
        return "no module " + std::string(moduleName) + "\n";
    for (const base::core::SmartPtr<ClassDefinition>& c : module->getClasses()) {
        // A class with id 12 prints as "12 Name : Super abstract", the last word only for abstract
        // classes.
        out << c->getId() << " " << c->getName().toStdString() << " : " << c->getSuperclass()->getName().toStdString()
            << (c->isAbstract() ? " abstract" : "") << "\n";
        for (const base::core::SmartPtr<MemberDefinition>& m : c->getMembers())
            out << memberText(m.get()) << "\n";
    }
    for (const base::core::SmartPtr<solvane::core::EnumDefinition>& e : module->getEnums()) {
        // An enumeration with id 7 and two values prints as "enum 7 module.Name: a=0 b=1".
        out << "enum " << e->getId() << " " << e->getQualifiedName().toStdString() << ":";
        for (const auto& value : e->getValues())
            out << " " << value->getName().toStdString() << "=" << value->getOrdinal();
        out << "\n";
    }
    return out.str();
}

} // namespace vnl::core::test
