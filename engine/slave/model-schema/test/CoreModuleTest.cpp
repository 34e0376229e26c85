// Checks of the generated core modules against the registration, enumeration and member tables. The expected values
// are copied from the tables by hand; nothing here is derived from the schema data.

#include "engine/slave/model-schema/test/CoreSchemaFixture.h"
#include "schema/vantel_core/ChannelBase.h"
#include "schema/vantel_core/Enums.h"
#include "schema/vantel_core/VantelCoreModule.h"
#include "schema/vantel_core_enums/Enums.h"
#include "schema/vantel_core_enums/VantelCoreEnumsModule.h"
#include "solvane/lib/core/CoreModuleDefinition.h"
#include "solvane/lib/core/EnumAttributeDefinition.h"
#include "solvane/lib/core/EnumDefinition.h"
#include "solvane/lib/core/ObjectClassDefinition.h"
#include "solvane/lib/core/OneToManyRelationshipDefinition.h"
#include "solvane/lib/core/OneToOneRelationshipDefinition.h"
#include "solvane/lib/core/TypedAttributeDefinitions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vnl::core::test {
namespace {

using base::core::int32;
using base::core::SmartPtr;
using solvane::core::ClassDefinition;
using solvane::core::ModuleDefinition;

// Keeps the order of `classes`, so a comparison with the result checks the order of the classes as
// well as which ones are there.
std::vector<std::string> namesOf(const std::vector<ClassDefinition*>& classes) {
    std::vector<std::string> names;
    for (const ClassDefinition* c : classes)
        names.push_back(c->getName().toStdString());
    return names;
}

// Identity matters here as much as names: modules, dependencies and getInstance() are compared as
// pointers, so a second module object with the same name would fail.
TEST(CoreModules, EachRegistersOnceAfterItsDependencies) {
    solvane::core::Model& model = coreModel();
    // The other tests find "vantel_core" in coreModel() without calling these, so both are repeat
    // calls here. They must change nothing; a module registered twice would show as an extra entry
    // in the list below.
    ensureCoreModules(model);
    vnl::core_enums::ensureCoreEnumsModule(model);
    std::vector<std::string> modules;
    for (const auto& module : model.getModules())
        modules.push_back(module->getName().toStdString());
    // Comparing the whole list fixes both count and order. Each module comes after the one it
    // depends on: "vantel_core_enums" needs "core", and "vantel_core" needs "vantel_core_enums".
    EXPECT_EQ(modules, (std::vector<std::string>{"core", "vantel_core_enums", "vantel_core"}));

    ModuleDefinition* core = model.findModule("vantel_core");
    ModuleDefinition* enums = model.findModule("vantel_core_enums");
    ASSERT_NE(core, nullptr);
    ASSERT_NE(enums, nullptr);
    EXPECT_EQ(core, VantelCoreModule::getInstance());
    EXPECT_EQ(enums, vnl::core_enums::VantelCoreEnumsModule::getInstance());
    // Dependencies are the direct ones alone. "vantel_core" lists just the enumerations module and
    // reaches "core" through it.
    ASSERT_EQ(core->getDependencies().size(), 1U);
    EXPECT_EQ(core->getDependencies()[0].get(), enums);
    ASSERT_EQ(enums->getDependencies().size(), 1U);
    EXPECT_EQ(enums->getDependencies()[0].get(), static_cast<ModuleDefinition*>(model.getCoreModule()));

    // A second model while the modules exist gets nothing.
    SmartPtr<solvane::core::Model> other(new solvane::core::Model());
    ensureCoreModules(*other);
    EXPECT_EQ(other->findModule("vantel_core"), nullptr);
    // Also catches a half-done registration: the enumerations module added next to the built-in
    // one would make this 2 even though "vantel_core" is absent.
    EXPECT_EQ(other->getModules().size(), 1U);
}

// The totals hang together: 316 concrete and 128 abstract classes make the 444. The round-trip
// tests of the compact and JSON encodings expect the same 316, so a concrete class added to or
// taken from the schema changes the number in all three places.
TEST(CoreModules, CountsMatchTheTables) {
    const ModuleDefinition* core = coreModel().findModule("vantel_core");
    ASSERT_NE(core, nullptr);
    int32 concrete = 0;
    int32 abstract = 0;
    int32 roots = 0;
    for (const auto& c : core->getClasses()) {
        (c->isAbstract() ? abstract : concrete) += 1;
        // Counts direct children of the built-in object class. A class that reaches it through
        // another one, as "channel" does through "component" and "engine_object", is no root.
        if (c->getSuperclass() == coreModel().getCoreModule()->getObjectClass())
            ++roots;
    }
    EXPECT_EQ(core->getClasses().size(), 444U);
    EXPECT_EQ(concrete, 316);
    EXPECT_EQ(abstract, 128);
    EXPECT_EQ(roots, 56);
    EXPECT_EQ(core->getEnums().size(), 66U);
    int32 values = 0;
    // The sum runs over all 66 enumerations, so it notices a value added or lost but not one moved
    // from one enumeration to another.
    for (const auto& e : core->getEnums())
        values += e->getValueCount();
    EXPECT_EQ(values, 393);

    const ModuleDefinition* enums = coreModel().findModule("vantel_core_enums");
    ASSERT_NE(enums, nullptr);
    EXPECT_TRUE(enums->getClasses().empty());
    ASSERT_EQ(enums->getEnums().size(), 1U);
    EXPECT_EQ(enums->getEnums()[0]->getValueCount(), 4);
}

// Walks the whole model instead of one module, because findClassById and findEnumById take an id
// with no module beside it: two modules using the same id could not be told apart.
TEST(CoreModules, ClassAndEnumerationIdsAreUniqueAcrossTheModel) {
    std::set<int32> classIds;
    for (const ClassDefinition* c : coreModel().getClasses()) {
        // Classes with id 0 are left out, so several may have it. Enumerations get no such
        // exception: below, an id of 0 is a failure.
        if (c->getId() != 0) {
            // insert() answers false in `second` when the id is already in the set, so the message
            // names the later of the two classes that share it.
            EXPECT_TRUE(classIds.insert(c->getId()).second) << c->getQualifiedName().toStdString();
        }
    }
    std::set<int32> enumIds;
    for (const solvane::core::EnumDefinition* e : coreModel().getEnums()) {
        EXPECT_NE(e->getId(), 0);
        EXPECT_TRUE(enumIds.insert(e->getId()).second) << e->getQualifiedName().toStdString();
        // Both lookups must lead back to this very definition object, not to an equal one.
        EXPECT_EQ(coreModel().findEnumById(e->getId()), e);
        EXPECT_EQ(coreModel().findEnum(e->getQualifiedName()), e);
    }
    // 66 enumerations of "vantel_core" and one of "vantel_core_enums". A set keeps a repeated id
    // once, so a clash would lower this number too.
    EXPECT_EQ(enumIds.size(), 67U);
}

// One expected class. `superclass` is the bare name without a module, as getName() gives it, so
// "object" stands for the built-in object class.
struct ClassRow {
    const char* name;
    int32 id;
    const char* superclass;
    bool isAbstract;
};

// The rows mix the cases that are easy to get wrong: an abstract class under a concrete one
// ("special_boolean_value_atom" under "boolean_value_atom"), a concrete class under a concrete one
// ("synth_document" under "vantel_document") and direct children of the built-in object class.
TEST(CoreModules, ClassesHaveTheirIdsSuperclassesAndKinds) {
    const ClassRow rows[] = {
        {"numeric_value_atom", 129, "value_atom", true},
        {"track_group", 477, "track_or_track_group", false},
        {"engine_object", 28, "object", true},
        {"tempo_value_atom", 1217, "special_decimal_value_atom", false},
        {"logged_in_user", 480, "object", false},
        {"component", 97, "engine_object", true},
        {"port", 200, "object", true},
        {"channel", 661, "component", true},
        {"boolean_value_atom", 87, "value_atom", false},
        {"special_boolean_value_atom", 1226, "boolean_value_atom", true},
        {"track_audio_source", 1078, "selectable_audio_source", true},
        {"device_related_note_source", 1556, "selectable_note_source", true},
        {"synth_document", 3520, "vantel_document", false},
        {"vantel_document", 46, "component", false},
        {"track", 144, "track_or_track_group", false},
        {"fraction", 137, "object", false},
        {"media_manager", 705, "object", false},
        {"tempo_automation_event_timeline", 905, "float_automation_event_timeline", false},
    };
    for (const ClassRow& row : rows) {
        ClassDefinition* c = coreClass(row.name);
        // Ends the whole test at a missing class, since the checks after it dereference the
        // pointer.
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->getId(), row.id) << row.name;
        EXPECT_EQ(coreModel().findClassById(row.id), c) << row.name;
        EXPECT_EQ(c->getSuperclass()->getName(), row.superclass) << row.name;
        EXPECT_EQ(c->isAbstract(), row.isAbstract) << row.name;
    }
    const auto& classes = coreModel().findModule("vantel_core")->getClasses();
    // Pins the class order at both ends and at one place between. A class put in or removed ahead
    // of "channel" moves it away from index 46 and fails here, even if the total were put right.
    EXPECT_EQ(classes.front()->getName(), "numeric_value_atom");
    EXPECT_EQ(classes[46]->getName(), "channel");
    EXPECT_EQ(classes.back()->getName(), "tempo_automation_event_timeline");
    EXPECT_EQ(VantelCoreModule::getInstance()->getChannelClass(), coreClass("channel"));
}

TEST(CoreModules, SubclassListsFollowSlotOrder) {
    EXPECT_EQ(namesOf(coreClass("track_or_track_group")->getSubclasses()),
              (std::vector<std::string>{"track_group", "track"}));
    // Direct subclasses only: "special_boolean_value_atom" also derives from "value_atom", but
    // through "boolean_value_atom", and so is not in this list.
    EXPECT_EQ(namesOf(coreClass("value_atom")->getSubclasses()),
              (std::vector<std::string>{"numeric_value_atom", "boolean_value_atom"}));
    // The built-in object class lists the 56 roots last, in slot order.
    std::vector<std::string> roots;
    // Gathers the roots in the module's own class order, which is the order the tail of the object
    // class's list must have.
    for (const auto& c : coreModel().findModule("vantel_core")->getClasses()) {
        if (c->getSuperclass() == coreModel().getCoreModule()->getObjectClass())
            roots.push_back(c->getName().toStdString());
    }
    std::vector<std::string> objectSubclasses = namesOf(coreModel().getCoreModule()->getObjectClass()->getSubclasses());
    // Guards the iterator arithmetic below: with fewer subclasses than roots, the start of the
    // range would lie before the beginning of the vector.
    ASSERT_GE(objectSubclasses.size(), roots.size());
    // Compares just the last roots.size() entries: with 56 roots and a list of n names, those at n
    // - 56 to n - 1. What stands before them is left open.
    EXPECT_EQ(std::vector<std::string>(objectSubclasses.end() - static_cast<std::ptrdiff_t>(roots.size()),
                                       objectSubclasses.end()),
              roots);
    EXPECT_EQ(roots.front(), "engine_object");
}

// Being abstract belongs to the class itself and does not follow from its superclass. Code that
// walks the hierarchy must therefore ask each class and may not take every descendant of a
// concrete class for allocatable.
TEST(CoreModules, AbstractClassesUnderConcreteOnesAnswerAbstract) {
    for (const char* name : {"special_boolean_value_atom", "special_decimal_value_atom", "special_indexed_value_atom",
                             "device_related_note_source", "device_related_audio_source", "track_audio_source"}) {
        ClassDefinition* c = coreClass(name);
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(c->isAbstract()) << name;
        EXPECT_FALSE(c->getSuperclass()->isAbstract()) << name;
    }
}

// Name and id of each member in the order of getMembers(), inherited ones included. `className`
// must name an existing class, as the lookup is dereferenced at once.
std::vector<std::pair<std::string, int32>> membersOf(const char* className) {
    std::vector<std::pair<std::string, int32>> members;
    for (const auto& member : coreClass(className)->getMembers())
        members.emplace_back(member->getName().toStdString(), member->getId());
    return members;
}

/// The members that follow "managed_object_ID" and the three inherited from "component".
std::vector<std::pair<std::string, int32>> afterComponent(const char* className) {
    auto members = membersOf(className);
    EXPECT_GE(members.size(), 4U);
    EXPECT_EQ(members[0], (std::pair<std::string, int32>{"managed_object_ID", 14}));
    // The three members from "component" are compared by name alone; their ids are not checked
    // here.
    EXPECT_EQ(members[1].first, "in_ports");
    EXPECT_EQ(members[2].first, "out_ports");
    EXPECT_EQ(members[3].first, "settings");
    // A class that adds nothing to "component" has exactly four members and gives an empty list.
    return {members.begin() + 4, members.end()};
}

TEST(CoreModules, MembersComeInInheritedThenDeclarationOrder) {
    using Members = std::vector<std::pair<std::string, int32>>;
    // These five also serve as the start of the expected list for "track_group", whose inherited
    // members must come before the rest.
    const Members channel = {{"displayed_title", 2184},
                             {"active", 4992},
                             {"compensation_latency_in_samples", 5317},
                             {"filter_note_channel", 9941},
                             {"override_note_channel", 9942}};
    EXPECT_EQ(afterComponent("channel"), channel);
    Members trackGroup = channel;
    // The ids go 2641, 2731, 3002, 1248, 1249, 88: members stand in declaration order, not sorted
    // by id, and sorting them would fail here.
    trackGroup.insert(trackGroup.end(), {{"track_id", 2641},
                                         {"owned_main_tracks", 2731},
                                         {"owned_effect_tracks", 3002},
                                         {"master_track", 1248},
                                         {"tracks", 1249},
                                         {"master_arrangement", 88},
                                         {"is_instrument_note_editor_layer", 5522},
                                         {"is_audio_note_editor_layer", 5523}});
    EXPECT_EQ(afterComponent("track_group"), trackGroup);
    // The same list again: "preview_track_group" has no members beyond those of "track_group".
    EXPECT_EQ(afterComponent("preview_track_group"), trackGroup);
    // Checked with membersOf() because these classes do not have the "component" members: their
    // own members follow "managed_object_ID" directly.
    EXPECT_EQ(membersOf("time"), (Members{{"managed_object_ID", 14}, {"integral_part", 36}, {"fractional_part", 37}}));
    EXPECT_EQ(membersOf("fraction"), (Members{{"managed_object_ID", 14}, {"numerator", 322}, {"denominator", 323}}));
    EXPECT_EQ(membersOf("sample_reference"), (Members{{"managed_object_ID", 14},
                                                      {"name", 4767},
                                                      {"file_reference", 4766},
                                                      {"local_playback_path", 152},
                                                      {"is_being_prepared_for_playback", 4792},
                                                      {"playback_error_message", 4793},
                                                      {"engine_lookup_id", 6641},
                                                      {"is_wavetable", 10655}}));
    EXPECT_EQ(membersOf("document_state"), (Members{{"managed_object_ID", 14}, {"shared_onset_timelines", 4327}}));
    const Members document = afterComponent("vantel_document");
    // Must hold before index 23 is read. Of the 61 members the first, the one at 23 and the last
    // are compared with fixed values; "synth_document" is then compared with the full list.
    ASSERT_EQ(document.size(), 61U);
    EXPECT_EQ(document.front(), (std::pair<std::string, int32>{"project_dir_path", 922}));
    EXPECT_EQ(document[23], (std::pair<std::string, int32>{"MIDI_OMNI_source", 82}));
    EXPECT_EQ(document.back(), (std::pair<std::string, int32>{"device_stopped_responding", 5968}));
    EXPECT_EQ(afterComponent("synth_document"), document);
}

// getMember() looks a member up by id, and the dynamic_cast doubles as a check of its kind: the
// pointer is null both for an id the class lacks and for a member of another type. Each ASSERT_NE
// therefore covers both.
TEST(CoreModules, AttributesCarryTheirDefaultsBoundsAndFlags) {
    ClassDefinition* channel = coreClass("channel");
    auto* filter = dynamic_cast<solvane::core::Int32AttributeDefinition*>(channel->getMember(9941));
    ASSERT_NE(filter, nullptr);
    // The default -1 lies on the lower bound, so the range has to include it. Default and bounds
    // are read as doubles whatever the attribute's own type.
    EXPECT_EQ(filter->getDefault()->doubleValue(), -1);
    EXPECT_EQ(filter->getMinimum()->doubleValue(), -1);
    EXPECT_EQ(filter->getMaximum()->doubleValue(), 15);
    auto* title = dynamic_cast<solvane::core::StringAttributeDefinition*>(channel->getMember(2184));
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->isTransient());
    EXPECT_TRUE(title->hasDefault());
    EXPECT_EQ(title->getDefault(), "");
    auto* active = dynamic_cast<solvane::core::BoolAttributeDefinition*>(channel->getMember(4992));
    ASSERT_NE(active, nullptr);
    // getDefault() answers a pointer: that it is not null says a default exists, and getValue()
    // says which. Testing the pointer alone would pass for a default of false as well.
    ASSERT_NE(active->getDefault(), nullptr);
    EXPECT_TRUE(active->getDefault()->getValue());

    ClassDefinition* document = coreClass("vantel_document");
    auto* actionTime = dynamic_cast<solvane::core::DoubleAttributeDefinition*>(document->getMember(6159));
    ASSERT_NE(actionTime, nullptr);
    EXPECT_EQ(actionTime->getDefault()->doubleValue(), 4.0);
    EXPECT_EQ(actionTime->getMaximum()->doubleValue(), 4000.0);
    auto* quantization = dynamic_cast<solvane::core::EnumAttributeDefinition*>(document->getMember(3035));
    ASSERT_NE(quantization, nullptr);
    EXPECT_EQ(quantization->getEnumDefinition()->getQualifiedName(), "vantel_core.launch_quantization");
    ASSERT_NE(quantization->getDefault(), nullptr);
    // The default is an entry of the enumeration definition, with a name and an ordinal of its
    // own; both are checked, since an ordinal need not match the entry's position.
    EXPECT_EQ(quantization->getDefault()->getName(), "bar");
    EXPECT_EQ(quantization->getDefault()->getOrdinal(), 5);
    auto* assigning = dynamic_cast<solvane::core::BoolAttributeDefinition*>(document->getMember(5340));
    ASSERT_NE(assigning, nullptr);
    EXPECT_FALSE(assigning->isReducible());
    EXPECT_TRUE(assigning->isTransient());

    auto* omni = dynamic_cast<solvane::core::OneToOneRelationshipDefinition*>(document->getMember(82));
    ASSERT_NE(omni, nullptr);
    EXPECT_EQ(omni->getName(), "MIDI_OMNI_source");
    EXPECT_TRUE(omni->isStrong());
    EXPECT_EQ(omni->getTargetClass(), coreClass("omni_note_source"));
    auto* item = dynamic_cast<solvane::core::OneToOneRelationshipDefinition*>(
        coreClass("device_item_reference")->getMember(5196));
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isWeak());
    EXPECT_TRUE(item->isNullable());
    // The target is the built-in object class, so an object of any model class fits. As the
    // relationship is nullable, DefaultTreeBuilder leaves it without a target.
    EXPECT_EQ(item->getTargetClass(), coreModel().getCoreModule()->getObjectClass());
    auto* tracks =
        dynamic_cast<solvane::core::OneToManyRelationshipDefinition*>(coreClass("track_group")->getMember(1249));
    ASSERT_NE(tracks, nullptr);
    EXPECT_TRUE(tracks->isShared());
    EXPECT_EQ(tracks->getItemName(), "track");
    EXPECT_EQ(tracks->getTargetClass(), coreClass("track_or_track_group"));
}

// A subclass may redefine an inherited relationship with a narrower target. The id, item name and
// kind stay, and only the subclass sees the new target.
TEST(CoreModules, ARedefinitionNarrowsTheTargetInTheInheritedPlace) {
    ClassDefinition* grid = coreClass("modulator_grid");
    ClassDefinition* base = coreClass("auxiliary_device_grid");
    using Members = std::vector<std::pair<std::string, int32>>;
    // Each redefined relationship is listed once, among the inherited members, and not a second
    // time at the end.
    EXPECT_EQ(afterComponent("modulator_grid"), (Members{{"has_auxiliary_devices", 6729},
                                                         {"auxiliary_devices", 6428},
                                                         {"playback_auxiliary_devices", 6633},
                                                         {"preview_session", 6627}}));
    for (int32 id : {6428, 6633}) {
        auto* narrowed = dynamic_cast<solvane::core::OneToManyRelationshipDefinition*>(grid->getMember(id));
        auto* inherited = dynamic_cast<solvane::core::OneToManyRelationshipDefinition*>(base->getMember(id));
        ASSERT_NE(narrowed, nullptr);
        ASSERT_NE(inherited, nullptr);
        // The narrowed relationship has to be an object of its own. Were it shared, narrowing it
        // for "modulator_grid" would narrow "auxiliary_device_grid" too.
        EXPECT_NE(narrowed, inherited);
        EXPECT_EQ(narrowed->getTargetClass(), coreClass("modulator")) << id;
        EXPECT_EQ(inherited->getTargetClass(), coreClass("auxiliary_device")) << id;
        EXPECT_EQ(narrowed->getItemName(), inherited->getItemName());
        EXPECT_EQ(narrowed->getKind(), inherited->getKind());
        // getDeclaringClass() thus cannot tell a redefinition from a plain inherited member;
        // comparing the definition objects of the two classes can.
        EXPECT_EQ(narrowed->getDeclaringClass(), base) << "the ancestor still declares it";
    }
    // The comparison of kinds above only ties each redefinition to its ancestor; these two lines
    // fix what the kinds are, strong for 6428 and shared for 6633.
    EXPECT_TRUE(dynamic_cast<solvane::core::OneToManyRelationshipDefinition*>(grid->getMember(6428))->isStrong());
    EXPECT_TRUE(dynamic_cast<solvane::core::OneToManyRelationshipDefinition*>(grid->getMember(6633))->isShared());
}

// Enumeration values are single static objects, so the lookups are compared by address: the
// definition's entry for ordinal 1 must lead to AccentRate::RATE_1_8 itself.
TEST(CoreEnumerations, ValuesReportTheirEnumerationAndOrdinal) {
    for (AccentRate* value : {&AccentRate::RATE_1_4, &AccentRate::RATE_1_8, &AccentRate::RATE_1_16}) {
        EXPECT_EQ(value->getQualifiedEnumName(), "vantel_core.accent_rate");
        EXPECT_EQ(value->getEnumId(), 947);
    }
    EXPECT_EQ(AccentRate::RATE_1_8.toString(), "rate_1_8");
    EXPECT_EQ(AccentRate::RATE_1_16.getOrdinal(), 2);
    solvane::core::EnumDefinition* rates = coreModel().findEnum("vantel_core.accent_rate");
    ASSERT_NE(rates, nullptr);
    EXPECT_EQ(rates, AccentRate::getDefinition());
    EXPECT_EQ(rates->findValueByOrdinal(1)->getValue(), &AccentRate::RATE_1_8);

    // This id belongs to the other module: findEnumById searches the whole model.
    solvane::core::EnumDefinition* device = coreModel().findEnumById(944);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getQualifiedName(), "vantel_core_enums.device_type");
    EXPECT_EQ(device->findValueByOrdinal(3)->getValue(), &vnl::core_enums::DeviceType::AUDIO_TO_NOTE);
    EXPECT_EQ(vnl::core_enums::DeviceType::NOTE_TO_AUDIO.getQualifiedEnumName(), "vantel_core_enums.device_type");
}

// getValueAt() takes a position in the list, findValueByOrdinal() the number a value carries. The
// two often differ, and mixing them up picks another value without any error.
TEST(CoreEnumerations, PositionAndOrdinalAreKeptApart) {
    solvane::core::EnumDefinition* chain = coreModel().findEnum("vantel_core.chain_selector_mode");
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->getValueAt(0)->getName(), "manual");
    EXPECT_EQ(chain->getValueAt(3)->getName(), "free_voice");
    // Position 3 holds "free_voice" with ordinal 8, while ordinal 3 belongs to RANDOM.
    EXPECT_EQ(chain->getValueAt(3)->getOrdinal(), 8);
    EXPECT_EQ(chain->findValueByOrdinal(3)->getValue(), &ChainSelectorMode::RANDOM);

    solvane::core::EnumDefinition* order = coreModel().findEnum("vantel_core.analysis_fft_order");
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->getValueAt(0)->getValue(), &AnalysisFftOrder::SMALL);
    EXPECT_EQ(AnalysisFftOrder::SMALL.getOrdinal(), 10);
    // The first value has ordinal 10 and none has 0, so the lookup answers null; callers have to
    // allow for that.
    EXPECT_EQ(order->findValueByOrdinal(0), nullptr);

    // Ordinals may be negative, so -1 is a real value here and cannot double as a mark for "not
    // found".
    EXPECT_EQ(AudioBusType::UNSUPPORTED.getOrdinal(), -1);
    EXPECT_EQ(coreModel().findEnum("vantel_core.audio_bus_type")->getValueAt(0)->getValue(),
              &AudioBusType::UNSUPPORTED);
    EXPECT_EQ(TimelineGrid::NONE.getOrdinal(), -1);

    // The same name in two enumerations is two objects; names are matched exactly.
    solvane::core::EnumDefinition* fall = coreModel().findEnum("vantel_core.analysis_fft_fall_speed");
    ASSERT_NE(fall, nullptr);
    EXPECT_EQ(fall->findValueByName("medium")->getOrdinal(), 2);
    EXPECT_EQ(order->findValueByName("medium")->getOrdinal(), 11);
    // The casts to the common base are needed because pointers to two unrelated enumeration
    // classes cannot be compared directly.
    EXPECT_NE(static_cast<solvane::core::EnumValue*>(&AnalysisFftFallSpeed::MEDIUM),
              static_cast<solvane::core::EnumValue*>(&AnalysisFftOrder::MEDIUM));
    // Neither case nor surrounding blanks are forgiven: a name that differs in either gives null.
    EXPECT_EQ(fall->findValueByName("Medium"), nullptr);
    EXPECT_EQ(fall->findValueByName("medium "), nullptr);
    // Upper-case value names keep their spelling on the wire.
    EXPECT_EQ(Oversampling::OS16X.toString(), "OS16X");
}

// Covers both cases: "plugin_output_nested_device_chain" declares no default for its bus type,
// while "chain_selector" declares one for its mode.
TEST(CoreEnumerations, AnAttributeWithoutDefaultTakesThePositionZeroValue) {
    ClassDefinition* chain = coreClass("plugin_output_nested_device_chain");
    auto* busType = dynamic_cast<solvane::core::EnumAttributeDefinition*>(chain->getMember(5348));
    ASSERT_NE(busType, nullptr);
    EXPECT_EQ(busType->getDefault(), nullptr);
    SmartPtr<solvane::core::ModelObject> object(chain->allocateInstance());
    // Binding comes before the reset, the same order in which DefaultTreeBuilder prepares its
    // objects.
    object->bindRelationships();
    busType->resetToDefault(object.get());
    // UNSUPPORTED stands first in its enumeration but has ordinal -1, so a reset that looked for
    // ordinal 0 would not arrive at it.
    EXPECT_EQ(busType->get(object.get()), &AudioBusType::UNSUPPORTED) << "position 0, not ordinal 0";

    ClassDefinition* selector = coreClass("chain_selector");
    auto* mode = dynamic_cast<solvane::core::EnumAttributeDefinition*>(selector->getMember(11003));
    ASSERT_NE(mode, nullptr);
    ASSERT_NE(mode->getDefault(), nullptr);
    EXPECT_EQ(mode->getDefault()->getValue(), &ChainSelectorMode::MANUAL);
}

TEST(CoreModules, NarrowFieldsKeepTheirRange) {
    // "track_group" stands in for "channel", which is abstract and cannot be allocated; the
    // setters are reached through the ChannelBase part of the object.
    SmartPtr<solvane::core::ModelObject> object(coreClass("track_group")->allocateInstance());
    auto* channel = dynamic_cast<ChannelBase*>(object.get());
    ASSERT_NE(channel, nullptr);
    // -1 shows that the field is signed: kept in an unsigned byte it would come back as 255.
    channel->setFilterNoteChannel(-1);
    EXPECT_EQ(channel->getFilterNoteChannel(), -1);
    channel->setOverrideNoteChannel(15);
    EXPECT_EQ(channel->getOverrideNoteChannel(), 15);
}

using CoreModulesDeathTest = ::testing::Test;

// The suite name ends in "DeathTest" so that GoogleTest runs it ahead of the other suites.
TEST(CoreModulesDeathTest, AbstractClassesCannotBeAllocated) {
    // In this style the child process starts the test program anew and runs up to the death
    // statement, instead of going on from a bare fork, which is unreliable once other threads
    // exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The process itself must end with this text on its error output; an exception or a null
    // result would fail the test. Callers therefore have to ask isAbstract() first, as
    // DefaultTreeBuilder does when it picks a class.
    EXPECT_DEATH(coreClass("channel")->allocateInstance(), "Cannot allocate an instance of a class that is abstract");
    EXPECT_DEATH(coreClass("file_reference")->allocateInstance(),
                 "Cannot allocate an instance of a class that is abstract");
}

TEST(CoreModules, RuntimeDefinitionsMatchTheReviewedDumps) {
    for (const char* module : {"vantel_core_enums", "vantel_core"}) {
        const std::string path = std::string(CORE_SCHEMA_GOLDEN_DIR) + "/" + module + ".txt";
        const std::string actual = dumpModule(module);
        // If the file cannot be opened, nothing is copied and the expected text stays empty, so a
        // missing dump is reported as a difference and the actual one is still written.
        std::ifstream file(path);
        std::stringstream expected;
        expected << file.rdbuf();
        if (actual != expected.str()) {
            // The relative path puts the dump in the current directory, replacing an earlier one.
            // The temporary stream closes at the end of the statement, so the file is complete
            // when the failure is reported.
            std::ofstream(std::string(module) + ".actual.txt") << actual;
            // ADD_FAILURE does not leave the test, so a difference in the first module does not
            // keep the second from being compared and dumped.
            ADD_FAILURE() << "The definitions of " << module << " differ from " << path << "; the actual dump is in "
                          << module << ".actual.txt beside the test. Review the difference against the tables "
                          << "before replacing the file.";
        }
    }
}

} // namespace
} // namespace vnl::core::test
