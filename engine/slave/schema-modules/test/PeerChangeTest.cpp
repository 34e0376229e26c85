// Changes from the peer go through the member definitions. A value outside an attribute's bounds is refused, not
// truncated into a narrow field; a member the schema does not let the peer change (fixed attributes, relationships
// that are not settable) refuses the change with a log line and the process goes on.

#include "engine/slave/schema-modules/test/SchemaModulesFixture.h"
#include "schema/vantel_preferences/Enums.h"
#include "solvane/lib/core/EnumAttributeDefinition.h"
#include "solvane/lib/core/Member.h"
#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/OneToManyRelationshipDefinition.h"
#include "solvane/lib/core/OneToOneRelationshipDefinition.h"
#include "solvane/lib/core/PropertyDefinition.h"
#include "solvane/lib/core/TypedAttributeDefinitions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vnl::schema_modules::test {
namespace {

using base::core::int32;
using base::core::SmartPtr;
using solvane::core::ModelObject;

// Start of the log line that the tests look for in the captured stderr. expectRefused appends the
// reason to it, so prefix and reason must follow each other without a gap in the log.
constexpr const char* kRefused = "Refused a change from the peer: ";

/// A new object of the class with every property at its default.
SmartPtr<ModelObject> makeObject(const char* module, const char* className) {
    // moduleClass has already reported a missing class as a failure; the null returned here lets
    // the caller's ASSERT_NE stop the test before the object is used.
    solvane::core::ClassDefinition* c = moduleClass(module, className);
    if (c == nullptr)
        return nullptr;
    SmartPtr<ModelObject> object(c->allocateInstance());
    // A freshly allocated object gets its relationships bound first and its properties reset
    // afterwards, the same order that the other tests of these modules use.
    object->bindRelationships();
    for (solvane::core::PropertyDefinition* property : c->getProperties())
        property->resetToDefault(object.get());
    return object;
}

/// The object's handle of an int32 attribute.
SmartPtr<solvane::core::Int32Attribute> int32Handle(ModelObject* object, int32 id) {
    // The handle knows its object, so its get and setFromPeer take no object, unlike the methods
    // of a definition. An attribute of another type makes the cast give null, which the callers
    // assert against.
    SmartPtr<solvane::core::Member> member = object->getMember(id);
    return SmartPtr<solvane::core::Int32Attribute>(dynamic_cast<solvane::core::Int32Attribute*>(member.get()));
}

// One request from the peer and its outcome: the attribute ends at `request` when `applied` is
// true and stays at `start` when it is false.
struct BoundedCase {
    const char* module;
    const char* className;
    int32 id;
    int32 start;   ///< a value inside the bounds, applied first
    int32 request; ///< the peer's value
    // The bounds themselves count as inside: for 0..400 both 0 and 400 are applied, while -1 and
    // 401 are refused.
    bool applied;
};

// In the rows with a narrowed value, `start` differs from that value, so a cut can be told from a
// refusal. Example: 65616 - 65536 = 80 lies inside 0..400, so a check made after the cut would
// store 80, while a refusal leaves 200. In the same way 257 becomes 1 against a start of 2, and
// 156 becomes -100 against a start of 5.
TEST(PeerChanges, OutOfBoundsValuesAreRefusedNotTruncated) {
    // Each refused request would land on a value inside the bounds if it were cut to the field's width.
    const BoundedCase cases[] = {
        {"vantel_engine_configuration", "kesola_settings", 7546, 200, 400, true}, // 0..400, 16-bit field
        {"vantel_engine_configuration", "kesola_settings", 7546, 200, 0, true},
        {"vantel_engine_configuration", "kesola_settings", 7546, 200, 401, false},
        {"vantel_engine_configuration", "kesola_settings", 7546, 200, -1, false},
        {"vantel_engine_configuration", "kesola_settings", 7546, 200, 65616, false},   // 80 in 16 bits
        {"vantel_common_atoms", "svf_filter_atom", 2205, 2, 4, true},                  // 1..4, 8-bit field
        {"vantel_common_atoms", "svf_filter_atom", 2205, 2, 257, false},               // 1 in 8 bits
        {"vantel_common_atoms", "int_event_atom", 749, 5, -100, true},                 // -100..100, 8-bit field
        {"vantel_common_atoms", "int_event_atom", 749, 5, 156, false},                 // -100 in 8 bits
        {"vantel_common_atoms", "moving_average_filter_atom", 2072, 32, 75536, false}, // 1..10000; 10000 in 16 bits
    };
    for (const BoundedCase& row : cases) {
        // Class name and request together identify the row in a failure message, since several
        // rows share a class.
        const std::string name = std::string(row.className) + " " + std::to_string(row.request);
        SmartPtr<ModelObject> object = makeObject(row.module, row.className);
        ASSERT_NE(object, nullptr) << name;
        SmartPtr<solvane::core::Int32Attribute> handle = int32Handle(object.get(), row.id);
        ASSERT_NE(handle, nullptr) << name;
        // The start value takes the same peer path as the request and is applied before the
        // capture begins, so the captured log belongs to the request alone. Asserting it first
        // gives the later "unchanged" check a known value to compare with.
        handle->setFromPeer(row.start);
        ASSERT_EQ(handle->get(), row.start) << name;
        ::testing::internal::CaptureStderr();
        handle->setFromPeer(row.request);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(handle->get(), row.applied ? row.request : row.start) << name;
        // Checks both directions: a refused request must log the line, and an applied one must
        // not, so a needless refusal message fails the test too.
        EXPECT_EQ(log.find(kRefused) != std::string::npos, !row.applied) << name << ": " << log;
    }
}

/// Runs `change`, which must leave the log line of a refusal that names `text`.
template <class Change> void expectRefused(const char* what, const std::string& text, Change change) {
    ::testing::internal::CaptureStderr();
    // Only the output of `change` lies between the start and the end of the capture. This helper
    // checks the log alone; that the old value still stands is checked by the caller after each
    // call.
    change();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(kRefused + text), std::string::npos) << what << ": " << log;
}

// Covers int32, string, enumeration, bool and byte array attributes, some through a handle bound
// to the object and some through the definition with the object passed in. Both routes must
// refuse.
TEST(PeerChanges, FixedAttributesRefuseWithALogLine) {
    SmartPtr<ModelObject> connection = makeObject("vantel_preferences", "audio_io_device_connection");
    ASSERT_NE(connection, nullptr);
    SmartPtr<solvane::core::Int32Attribute> channel = int32Handle(connection.get(), 5794);
    ASSERT_NE(channel, nullptr);
    // The requested 3 differs from the default 0, so a change that got through would show in the
    // next check.
    expectRefused("channel", "The value of the channel attribute cannot be changed", [&] { channel->setFromPeer(3); });
    EXPECT_EQ(channel->get(), 0);

    SmartPtr<ModelObject> device = makeObject("vantel_preferences", "audio_io_device");
    ASSERT_NE(device, nullptr);
    auto* name = dynamic_cast<solvane::core::StringAttributeDefinition*>(device->getClassDefinition()->getMember(3431));
    ASSERT_NE(name, nullptr);
    // The name is read before the attempt, so the comparison does not depend on what the default
    // name is.
    const base::core::String before = name->get(device.get());
    expectRefused("name", "The value of the name attribute cannot be changed",
                  [&] { name->setFromPeer(device.get(), "renamed"); });
    EXPECT_EQ(name->get(device.get()), before);

    SmartPtr<ModelObject> bus = makeObject("vantel_preferences", "user_defined_audio_bus");
    ASSERT_NE(bus, nullptr);
    auto* busType = dynamic_cast<solvane::core::EnumAttributeDefinition*>(bus->getClassDefinition()->getMember(3418));
    ASSERT_NE(busType, nullptr);
    // set() stores MONO although the attribute refuses changes from the peer; the refusal belongs
    // to setFromPeer. Starting from a known value other than STEREO makes the check after the
    // refusal meaningful.
    busType->set(bus.get(), &vnl::preferences::PreferencesAudioBusType::MONO);
    expectRefused("bus_type", "The value of the bus_type attribute cannot be changed",
                  [&] { busType->setFromPeer(bus.get(), &vnl::preferences::PreferencesAudioBusType::STEREO); });
    // Enumeration values are compared by address, as each constant is a single object.
    EXPECT_EQ(busType->get(bus.get()), &vnl::preferences::PreferencesAudioBusType::MONO);

    SmartPtr<ModelObject> mapping =
        makeObject("vantel_engine_configuration", "direct_midi_button_pressed_or_released_mapping");
    ASSERT_NE(mapping, nullptr);
    // The smart pointer holds the handle while the raw pointer from the cast below is used.
    SmartPtr<solvane::core::Member> press = mapping->getMember(10787);
    auto* pressHandle = dynamic_cast<solvane::core::BoolAttribute*>(press.get());
    ASSERT_NE(pressHandle, nullptr);
    expectRefused("is_press", "The value of the is_press attribute cannot be changed",
                  [&] { pressHandle->setFromPeer(true); });
    EXPECT_FALSE(pressHandle->get());
    SmartPtr<solvane::core::Member> expression = mapping->getMember(10773);
    auto* expressionHandle = dynamic_cast<solvane::core::ByteArrayAttribute*>(expression.get());
    ASSERT_NE(expressionHandle, nullptr);
    expectRefused("expression_data", "The value of the expression_data attribute cannot be changed", [&] {
        expressionHandle->setFromPeer({1, 2, 3});
    });
    // The stored bytes are read through the handle's definition and must still be empty, not {1,
    // 2, 3}.
    EXPECT_TRUE(expressionHandle->getDefinition()->get(mapping.get()).empty());
}

// The refused calls and the accepted one at the end use the same setValue, so the difference comes
// from the relationship and not from the way it is called.
TEST(PeerChanges, RelationshipsThatAreNotSettableRefuseWithALogLine) {
    SmartPtr<ModelObject> configuration = makeObject("vantel_engine_configuration", "engine_configuration");
    ASSERT_NE(configuration, nullptr);
    auto* preferences = dynamic_cast<solvane::core::OneToOneRelationshipDefinition*>(
        configuration->getClassDefinition()->getMember(5480));
    ASSERT_NE(preferences, nullptr);
    SmartPtr<ModelObject> replacement = makeObject("vantel_preferences", "preferences");
    // The replacement has the class that the relationship targets, so the refusal cannot be put
    // down to a wrong type.
    expectRefused("preferences", "preferences is not settable",
                  [&] { preferences->setValue(configuration.get(), replacement.get()); });
    // The field is null before the call because makeObject sets no target; it must still be null
    // afterwards.
    EXPECT_EQ(preferences->getValueField(configuration.get()).get(), nullptr);

    // A redefinition keeps the refusal of the member it redefines.
    SmartPtr<ModelObject> mapping =
        makeObject("vantel_engine_configuration", "direct_midi_button_pressed_or_released_mapping");
    ASSERT_NE(mapping, nullptr);
    auto* control =
        dynamic_cast<solvane::core::OneToOneRelationshipDefinition*>(mapping->getClassDefinition()->getMember(10786));
    ASSERT_NE(control, nullptr);
    SmartPtr<ModelObject> button = makeObject("vantel_engine_configuration", "hardware_button");
    // A hardware_button is the narrowed target of this mapping, so here too the value would fit if
    // the relationship were settable.
    expectRefused("hardware_control", "hardware_control is not settable",
                  [&] { control->setValue(mapping.get(), button.get()); });
    EXPECT_EQ(control->getValueField(mapping.get()).get(), nullptr);

    // A settable one is changed through the owner's setter.
    auto* kesola = dynamic_cast<solvane::core::OneToOneRelationshipDefinition*>(
        configuration->getClassDefinition()->getMember(2538));
    ASSERT_NE(kesola, nullptr);
    SmartPtr<ModelObject> settings = makeObject("vantel_engine_configuration", "kesola_settings");
    kesola->setValue(configuration.get(), settings.get());
    EXPECT_EQ(kesola->getValueField(configuration.get()).get(), settings.get());
}

// Insert, remove and clear must each give the same refusal, although the list is empty throughout.
TEST(PeerChanges, FixedListsRefuseEditsWithALogLine) {
    SmartPtr<ModelObject> controller = makeObject("vantel_engine_configuration", "hardware_controller");
    ASSERT_NE(controller, nullptr);
    auto* controls = dynamic_cast<solvane::core::OneToManyRelationshipDefinition*>(
        controller->getClassDefinition()->getMember(10777));
    ASSERT_NE(controls, nullptr);
    SmartPtr<ModelObject> button = makeObject("vantel_engine_configuration", "hardware_button");
    ASSERT_NE(button, nullptr);
    const std::string refusal = "Cannot edit items of hardware_controls";
    // Index 0 is a valid place in an empty list, so the refusal is about the list and not the
    // position.
    expectRefused("insert", refusal, [&] { controls->insertItem(controller.get(), button.get(), 0); });
    // There is no item to remove and the item passed is null, yet the refusal must still be
    // logged, so it cannot depend on finding the item.
    expectRefused("remove", refusal, [&] { controls->removeItem(controller.get(), nullptr, 0, true); });
    expectRefused("clear", refusal, [&] { controls->clearItems(controller.get()); });
    // An insert that logged the refusal but still added the button would show here as size 1.
    EXPECT_EQ(controls->getItemsField(controller.get()).size(), 0u);
}

} // namespace
} // namespace vnl::schema_modules::test
