// Checks of the generated modules "vantel_preferences", "vantel_engine_configuration", "vantel_common_atoms",
// "fulgor", "fulgor_cache" and "fulgor_test" against their registration, class, enumeration and member tables. The
// expected values are copied from the tables by hand; nothing here is derived from the schema data.

#include "engine/slave/model-schema/test/CoreSchemaFixture.h"
#include "engine/slave/schema-modules/test/SchemaModulesFixture.h"
#include "schema/fulgor/FulgorModule.h"
#include "schema/fulgor_cache/Enums.h"
#include "schema/fulgor_cache/FulgorCacheModule.h"
#include "schema/fulgor_test/FulgorTestModule.h"
#include "schema/vantel_common_atoms/Enums.h"
#include "schema/vantel_common_atoms/MixAtomBase.h"
#include "schema/vantel_common_atoms/VantelCommonAtomsModule.h"
#include "schema/vantel_core/VantelCoreModule.h"
#include "schema/vantel_engine_configuration/KesolaSettingsBase.h"
#include "schema/vantel_engine_configuration/VantelEngineConfigurationModule.h"
#include "schema/vantel_preferences/Enums.h"
#include "schema/vantel_preferences/VantelPreferencesModule.h"
#include "solvane/lib/core/CoreModuleDefinition.h"
#include "solvane/lib/core/EnumAttributeDefinition.h"
#include "solvane/lib/core/EnumDefinition.h"
#include "solvane/lib/core/Int32Type.h"
#include "solvane/lib/core/ObjectClassDefinition.h"
#include "solvane/lib/core/OneToOneRelationshipDefinition.h"
#include "solvane/lib/core/OperationDefinition.h"
#include "solvane/lib/core/Type.h"
#include "solvane/lib/core/TypedAttributeDefinitions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vnl::schema_modules::test {
namespace {

using base::core::int32;
using base::core::SmartPtr;
using solvane::core::ClassDefinition;
using solvane::core::ModuleDefinition;
using Names = std::vector<std::string>;
using Members = std::vector<std::pair<std::string, int32>>;

// Turns the modules into plain strings in the order given, so that one comparison covers names,
// order and number, and gtest can print both lists when they differ.
Names moduleNames(const std::vector<SmartPtr<ModuleDefinition>>& modules) {
    Names names;
    for (const auto& module : modules)
        names.push_back(module->getName().toStdString());
    return names;
}

// The same for class lists, which hold raw pointers instead of smart ones.
Names classNames(const std::vector<ClassDefinition*>& classes) {
    Names names;
    for (const ClassDefinition* c : classes)
        names.push_back(c->getName().toStdString());
    return names;
}

// Pairs each member's name with its id in the order of getMembers(), so a single comparison
// catches a wrong name, id, position or count. A missing class gives an empty list, after
// moduleClass has already failed the test.
Members membersOf(const char* module, const char* className) {
    Members members;
    if (ClassDefinition* c = moduleClass(module, className)) {
        for (const auto& member : c->getMembers())
            members.emplace_back(member->getName().toStdString(), member->getId());
    }
    return members;
}

// Repeats the registration of the six modules on a model of the caller's choice. The calls follow
// the order in which the modules stand in the shared model, dependencies first: preferences before
// the engine configuration, and "fulgor" before the common atoms.
void ensureAllAgain(solvane::core::Model& model) {
    vnl::preferences::ensurePreferencesModule(model);
    vnl::engine_configuration::ensureEngineConfigurationModule(model);
    fulgor::ensureFulgorModule(model);
    vnl::common_atoms::ensureCommonAtomsModule(model);
    fulgor_cache::ensureFulgorCacheModule(model);
    fulgor_test::ensureFulgorTestModule(model);
}

// Compares the whole module sequence, so a missing, extra, repeated or misplaced module fails. It
// then checks that repeated registration changes nothing, either on the shared model or on a fresh
// one.
TEST(SchemaModules, EachRegistersOnceAfterItsDependencies) {
    solvane::core::Model& model = modulesModel();
    // Every module stands after the ones it depends on: "fulgor" comes before
    // "vantel_common_atoms", which needs it, and "fulgor_cache" before "fulgor_test".
    const Names order = {
        "core",   "vantel_core_enums",   "vantel_core",  "vantel_preferences", "vantel_engine_configuration",
        "fulgor", "vantel_common_atoms", "fulgor_cache", "fulgor_test"};
    EXPECT_EQ(moduleNames(model.getModules()), order);
    // A second round on the same model must neither append the modules again nor move them.
    ensureAllAgain(model);
    EXPECT_EQ(moduleNames(model.getModules()), order);

    // Dependencies are the direct ones only: the engine configuration lists "vantel_preferences"
    // but not "vantel_core", which it reaches through the preferences.
    const struct {
        const char* module;
        ModuleDefinition* instance;
        Names dependencies;
    } rows[] = {
        {"vantel_preferences", vnl::preferences::VantelPreferencesModule::getInstance(), {"vantel_core"}},
        {"vantel_engine_configuration",
         vnl::engine_configuration::VantelEngineConfigurationModule::getInstance(),
         {"vantel_preferences"}},
        {"vantel_common_atoms", vnl::common_atoms::VantelCommonAtomsModule::getInstance(), {"vantel_core", "fulgor"}},
        {"fulgor", fulgor::FulgorModule::getInstance(), {"core"}},
        {"fulgor_cache", fulgor_cache::FulgorCacheModule::getInstance(), {"fulgor"}},
        {"fulgor_test", fulgor_test::FulgorTestModule::getInstance(), {"fulgor", "fulgor_cache"}},
    };
    for (const auto& row : rows) {
        // Asserted before the loop goes on, since the module is dereferenced for its dependencies
        // below.
        ModuleDefinition* module = model.findModule(row.module);
        ASSERT_NE(module, nullptr) << row.module;
        // The module found by name must be the very object that the generated getInstance()
        // returns, not an equal second one.
        EXPECT_EQ(module, row.instance) << row.module;
        EXPECT_EQ(moduleNames(module->getDependencies()), row.dependencies) << row.module;
    }
    // The names were compared in the loop; this compares identity, so the dependency must be the
    // core module that belongs to this model.
    EXPECT_EQ(model.findModule("fulgor")->getDependencies()[0].get(),
              static_cast<ModuleDefinition*>(model.getCoreModule()));

    // Registration is once per process: a second model gets nothing.
    SmartPtr<solvane::core::Model> other(new solvane::core::Model());
    ensureAllAgain(*other);
    // A new model starts with its core module, and that is all it has after the six calls.
    EXPECT_EQ(moduleNames(other->getModules()), (Names{"core"}));
}

// The class and abstract counts also fix how many concrete classes there are: 27 - 9 = 18
// preferences classes, 25 - 7 = 18 of the engine configuration and 144 - 14 = 130 common atoms.
// The JSON round trip test expects these same numbers, so a new class changes both tests.
TEST(SchemaModules, CountsMatchTheTables) {
    const struct {
        const char* module;
        size_t classes;
        // How many of `classes` are abstract; they are included in that count.
        int32 abstract;
        size_t enums;
    } rows[] = {{"vantel_preferences", 27, 9, 7},
                {"vantel_engine_configuration", 25, 7, 0},
                {"vantel_common_atoms", 144, 14, 15},
                {"fulgor", 5, 1, 0},
                {"fulgor_cache", 3, 0, 1},
                {"fulgor_test", 3, 0, 0}};
    for (const auto& row : rows) {
        const ModuleDefinition* module = modulesModel().findModule(row.module);
        ASSERT_NE(module, nullptr) << row.module;
        EXPECT_EQ(module->getClasses().size(), row.classes) << row.module;
        int32 abstract = 0;
        for (const auto& c : module->getClasses()) {
            abstract += c->isAbstract() ? 1 : 0;
            // Looks each class up again by name and, below, by id. If two classes of a module
            // shared either one, the lookup would return the wrong object for at least one of
            // them.
            EXPECT_EQ(module->findClass(c->getName()), c.get()) << row.module;
            EXPECT_EQ(module->findClassById(c->getId()), c.get()) << row.module;
        }
        EXPECT_EQ(abstract, row.abstract) << row.module;
        EXPECT_EQ(module->getEnums().size(), row.enums) << row.module;
    }
}

// One expected enumeration. `values` is the number of values and says nothing about their
// ordinals: controller_take_over_mode has 3 values, yet one of them has ordinal 3.
struct EnumRow {
    const char* qualified;
    int32 id;
    int32 values;
};

// Rows are matched by index, so their order is part of the check. It is not the order of the ids:
// the preferences start with 1512, followed by 924. The three modules without a row here are
// expected to have no enumerations by the count test.
TEST(SchemaModules, EnumerationsComeInCreationOrderWithTheirIdsAndValueCounts) {
    const std::pair<const char*, std::vector<EnumRow>> modules[] = {
        {"vantel_preferences",
         {{"vantel_preferences.recording_quantization_grid", 1512, 5},
          {"vantel_preferences.bar_roll_count", 924, 4},
          {"vantel_preferences.selectable_audio_device_state", 1558, 4},
          {"vantel_preferences.audio_io_device_connection_state", 1732, 3},
          {"vantel_preferences.preferences_audio_bus_type", 1054, 2},
          {"vantel_preferences.controller_take_over_mode", 2028, 3},
          {"vantel_preferences.midi_preferences_timecode_rate", 1957, 4}}},
        {"vantel_common_atoms",
         {{"vantel_common_atoms.interpolation_mode", 970, 3},
          {"vantel_common_atoms.svf_filter_resonance_mode", 982, 2},
          {"vantel_common_atoms.comparison", 975, 10},
          {"vantel_common_atoms.buffer_writer_mode", 971, 1},
          {"vantel_common_atoms.polyphony_mode", 980, 5},
          {"vantel_common_atoms.mix_mode", 973, 2},
          {"vantel_common_atoms.dynamics_domain", 972, 2},
          {"vantel_common_atoms.placeholder_delay_unit", 1439, 2},
          {"vantel_common_atoms.out_of_bounds_mode", 969, 3},
          {"vantel_common_atoms.buffer_reader_mode", 977, 1},
          {"vantel_common_atoms.noise_color", 983, 5},
          {"vantel_common_atoms.svf_filter_nonlinearity", 981, 5},
          {"vantel_common_atoms.mono_mode", 3495, 2},
          {"vantel_common_atoms.biquad_filter_type", 976, 8},
          {"vantel_common_atoms.lfo_shape", 978, 7}}},
        {"fulgor_cache", {{"fulgor_cache.port_kind", 2431, 3}}},
    };
    for (const auto& [name, expected] : modules) {
        const ModuleDefinition* module = modulesModel().findModule(name);
        ASSERT_NE(module, nullptr) << name;
        // Must be fatal, because the loop below indexes the module's enumerations up to the number
        // of expected rows.
        ASSERT_EQ(module->getEnums().size(), expected.size()) << name;
        for (size_t i = 0; i < expected.size(); ++i) {
            solvane::core::EnumDefinition* e = module->getEnums()[i].get();
            EXPECT_EQ(e->getQualifiedName(), expected[i].qualified) << i;
            EXPECT_EQ(e->getId(), expected[i].id) << expected[i].qualified;
            EXPECT_EQ(e->getValueCount(), expected[i].values) << expected[i].qualified;
            // This lookup and the next go through the whole model, so an id or qualified name that
            // another module also used could lead to a different object and fail here.
            EXPECT_EQ(modulesModel().findEnumById(expected[i].id), e) << expected[i].qualified;
            EXPECT_EQ(modulesModel().findEnum(expected[i].qualified), e) << expected[i].qualified;
        }
    }
}

// A position is an index into the list of values, while an ordinal is a number that the value
// itself carries. Code that uses one for the other works for most enumerations and breaks on the
// two below.
TEST(SchemaModules, EnumerationValuesKeepPositionAndOrdinalApart) {
    // port_kind has no ordinal 0; controller_take_over_mode skips ordinal 2.
    solvane::core::EnumDefinition* kinds = fulgor_cache::PortKind::getDefinition();
    ASSERT_NE(kinds, nullptr);
    // Position 0 holds AUDIO, whose ordinal is 1, so position and ordinal are already one apart at
    // the start of the list.
    EXPECT_EQ(kinds->getValueAt(0)->getValue(), &fulgor_cache::PortKind::AUDIO);
    EXPECT_EQ(fulgor_cache::PortKind::AUDIO.getOrdinal(), 1);
    EXPECT_EQ(fulgor_cache::PortKind::VALUE.getOrdinal(), 3);
    // No value has ordinal 0, so the lookup gives null instead of falling back to the first
    // position.
    EXPECT_EQ(kinds->findValueByOrdinal(0), nullptr);
    EXPECT_EQ(fulgor_cache::PortKind::EVENT.getQualifiedEnumName(), "fulgor_cache.port_kind");
    EXPECT_EQ(fulgor_cache::PortKind::EVENT.getEnumId(), 2431);

    using vnl::preferences::ControllerTakeOverMode;
    solvane::core::EnumDefinition* takeOver = ControllerTakeOverMode::getDefinition();
    // Position 2 holds the value with ordinal 3. Asking for ordinal 2 must give null, not this
    // value or a neighbour.
    EXPECT_EQ(takeOver->getValueAt(2)->getValue(), &ControllerTakeOverMode::VALUE_SCALING);
    EXPECT_EQ(ControllerTakeOverMode::VALUE_SCALING.getOrdinal(), 3);
    EXPECT_EQ(takeOver->findValueByOrdinal(2), nullptr);
    EXPECT_EQ(vnl::common_atoms::SvfFilterResonanceMode::R2.toString(), "R2");
    EXPECT_EQ(vnl::common_atoms::Comparison::NOT_LESS_THAN_OR_EQUAL.getOrdinal(), 9);
}

// One expected class. The superclass is written with its module because it may live in another
// one: mix_atom derives from "vantel_core.atom".
struct ClassRow {
    const char* module;
    const char* name;
    int32 id;
    const char* superclass; ///< qualified, or "object"
    bool isAbstract;
};

// A sample from each module, with both abstract and concrete classes, followed by checks of the
// order in which the classes were created.
TEST(SchemaModules, ClassesHaveTheirIdsSuperclassesAndKinds) {
    const ClassRow rows[] = {
        {"vantel_preferences", "io_device", 716, "object", true},
        {"vantel_preferences", "connectable_audio_host_api", 1622, "vantel_preferences.singleton_audio_host_api", true},
        {"vantel_preferences", "jack_audio_io_device", 1620, "vantel_preferences.connectable_audio_io_device", false},
        {"vantel_preferences", "preferences", 722, "object", false},
        {"vantel_preferences", "wasapi_audio_host_api", 1244, "vantel_preferences.separated_audio_host_api", false},
        {"vantel_engine_configuration", "engine_configuration", 415, "object", false},
        {"vantel_engine_configuration", "kesola_settings", 622, "object", false},
        {"vantel_engine_configuration", "absolute_hardware_control", 3635,
         "vantel_engine_configuration.continuous_hardware_control", false},
        {"vantel_engine_configuration", "continuous_hardware_control", 3637,
         "vantel_engine_configuration.hardware_control", true},
        {"vantel_engine_configuration", "hardware_control", 3634, "object", true},
        {"vantel_common_atoms", "mix_atom", 301, "vantel_core.atom", false},
        {"vantel_common_atoms", "constant_atom", 362, "vantel_core.atom", true},
        {"vantel_common_atoms", "constant_value_atom", 314, "vantel_common_atoms.constant_atom", false},
        {"vantel_common_atoms", "lookup_table_row", 318, "object", false},
        {"vantel_common_atoms", "gain_computer_atom", 323, "vantel_common_atoms.transfer_function_atom", true},
        {"vantel_common_atoms", "last_voice_atom", 2078, "vantel_core.component_with_channel_count", true},
        {"vantel_common_atoms", "last_voice_int_event_atom", 2076, "vantel_common_atoms.last_voice_atom", false},
        {"vantel_common_atoms", "fulgor_atom", 1721, "vantel_core.atom", false},
        {"fulgor", "fulgor_property", 3367, "object", true},
        {"fulgor", "fulgor_enum_property", 3542, "fulgor.fulgor_property", false},
        {"fulgor_cache", "fulgor_compiler_cache_entry", 2427, "object", false},
        {"fulgor_cache", "port_info", 2428, "object", false},
        {"fulgor_test", "execution_test_case", 2429, "object", false},
        {"fulgor_test", "execution_test_event", 2430, "object", false},
    };
    // The rows write the root class as plain "object", so it is taken from the core module and not
    // looked up by a qualified name.
    ClassDefinition* object = modulesModel().getCoreModule()->getObjectClass();
    for (const ClassRow& row : rows) {
        ClassDefinition* c = moduleClass(row.module, row.name);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->getId(), row.id) << row.name;
        // Looks the id up in the whole model, which also shows that a class of another module does
        // not answer to it.
        EXPECT_EQ(modulesModel().findClassById(row.id), c) << row.name;
        ClassDefinition* expected = std::string(row.superclass) == "object"
                                        ? object
                                        : modulesModel().findClass(base::core::String(row.superclass));
        // Compares definitions by address. A row with a superclass that the model does not know
        // would give null here and fail.
        EXPECT_EQ(c->getSuperclass(), expected) << row.name;
        EXPECT_EQ(c->isAbstract(), row.isAbstract) << row.name;
    }
    // Creation order, which is not inheritance order.
    const std::pair<const char*, std::pair<const char*, const char*>> ends[] = {
        {"vantel_preferences", {"io_device", "separated_audio_host_api"}},
        {"vantel_engine_configuration",
         {"direct_midi_input_mapping", "direct_midi_relative_hardware_control_2s_complement_adjustment_mapping"}},
        {"vantel_common_atoms", {"int_delay_compensation_atom", "lookup_table_row"}},
        {"fulgor", {"fulgor_bool_property", "fulgor_property"}},
        {"fulgor_cache", {"fulgor_panel_reference", "port_info"}},
        {"fulgor_test", {"execution_test_audio", "execution_test_event"}},
    };
    // Checks both ends of each list, which catches a class added before the first or after the
    // last. In "fulgor" the superclass fulgor_property comes last, behind the fulgor_bool_property
    // derived from it.
    for (const auto& [module, firstAndLast] : ends) {
        const auto& classes = modulesModel().findModule(module)->getClasses();
        EXPECT_EQ(classes.front()->getName(), firstAndLast.first) << module;
        EXPECT_EQ(classes.back()->getName(), firstAndLast.second) << module;
    }
    // A spot check inside the list: with 144 classes, a class inserted or dropped before index 87
    // would shift this name.
    EXPECT_EQ(modulesModel().findModule("vantel_common_atoms")->getClasses()[87]->getName(), "lookup_table_cell");
    // The generated accessor and the lookup by name must lead to the same definition.
    EXPECT_EQ(vnl::common_atoms::VantelCommonAtomsModule::getInstance()->getMixAtomClass(),
              moduleClass("vantel_common_atoms", "mix_atom"));
}

// A superclass lists its subclasses in a fixed order, which is compared as a whole for the first
// two classes. The four names under fulgor_property are all the concrete classes of that module,
// five classes less the abstract one.
TEST(SchemaModules, SubclassListsFollowSlotOrder) {
    EXPECT_EQ(classNames(moduleClass("vantel_preferences", "singleton_audio_host_api")->getSubclasses()),
              (Names{"connectable_audio_host_api", "pulse_audio_host_api"}));
    EXPECT_EQ(
        classNames(moduleClass("fulgor", "fulgor_property")->getSubclasses()),
        (Names{"fulgor_bool_property", "fulgor_enum_property", "fulgor_float_property", "fulgor_integer_property"}));
    // Only the first entry is checked for this class.
    EXPECT_EQ(classNames(moduleClass("vantel_common_atoms", "last_voice_atom")->getSubclasses()).front(),
              "last_voice_int_event_atom");
}

// The claim covers the three modules that the loop visits. Comparing the flag with the result of
// the name test checks both sides at once: the one named class must have a default constructor,
// and each other class must not.
TEST(SchemaModules, OnlyTheExecutionTestCaseHasADefaultConstructor) {
    for (const char* module : {"fulgor", "fulgor_cache", "fulgor_test"}) {
        for (const auto& c : modulesModel().findModule(module)->getClasses())
            EXPECT_EQ(c->hasDefaultConstructor(), c->getName() == "execution_test_case") << c->getName().toStdString();
    }
    ClassDefinition* testCase = moduleClass("fulgor_test", "execution_test_case");
    // createInstance is tried on the class that has a default constructor; the other tests here
    // build their objects with allocateInstance and set the defaults themselves.
    SmartPtr<solvane::core::ModelObject> made = testCase->createInstance();
    ASSERT_NE(made, nullptr);
    // The object must report the definition it was made from.
    EXPECT_EQ(made->getClassDefinition(), testCase);
}

// Inherited members come first and keep the superclass's order, then the class's own members
// follow as declared. In mix_atom that means managed_object_ID, the five members from atom and
// finally mix_mode. The ids of those five are read from atom's own list, so the row checks that
// they are inherited unchanged and does not repeat their numbers.
TEST(SchemaModules, MembersComeInInheritedThenDeclarationOrder) {
    EXPECT_EQ(membersOf("vantel_common_atoms", "mix_atom"),
              (Members{{"managed_object_ID", 14},
                       {"in_ports", membersOf("vantel_core", "atom")[1].second},
                       {"out_ports", membersOf("vantel_core", "atom")[2].second},
                       {"settings", membersOf("vantel_core", "atom")[3].second},
                       {"channel_count", membersOf("vantel_core", "atom")[4].second},
                       {"oversampling", membersOf("vantel_core", "atom")[5].second},
                       {"mix_mode", 721}}));
    // Declaration order is not id order: 5480 stands before 863. The last six entries, from
    // crash_engine on, are operations, which share the one member list and id range with the
    // attributes and relationships.
    EXPECT_EQ(membersOf("vantel_engine_configuration", "engine_configuration"),
              (Members{{"managed_object_ID", 14},
                       {"preferences", 5480},
                       {"active_document_service_id", 863},
                       {"is_engine_active", 867},
                       {"plugin_host_executable_32", 911},
                       {"plugin_host_executable_64", 912},
                       {"recording_correction_offset", 5329},
                       {"always_play_metronome_during_pre_roll", 5385},
                       {"kesola_settings", 2538},
                       {"should_detect_engine_memory_leaks", 4875},
                       {"should_check_document_invariants", 5368},
                       {"are_engine_assertions_enabled", 5369},
                       {"native_parent_window_handle", 7435},
                       {"should_trace_in_plugin_host", 10418},
                       {"should_debug_plugin_host", 10420},
                       {"play_partial_notes", 10630},
                       {"hardware_controllers", 10753},
                       {"direct_midi_input_mappings", 10675},
                       {"should_simulate_underruns", 11206},
                       {"crash_engine", 4797},
                       {"restart_engine", 7256},
                       {"engine_opened_audio_device", 9669},
                       {"engine_closed_audio_device", 9673},
                       {"engine_failed_to_open_audio_device", 9670},
                       {"connected_hardware_changed", 10088}}));
    // The two numeric property kinds keep their own orders of the limit members.
    EXPECT_EQ(membersOf("fulgor", "fulgor_float_property"), (Members{{"managed_object_ID", 14},
                                                                     {"name", 9970},
                                                                     {"value", 9968},
                                                                     {"has_min", 9998},
                                                                     {"has_max", 9999},
                                                                     {"min", 10000},
                                                                     {"max", 10001}}));
    // Here each flag stands directly before its limit, has_min, min, has_max, max, while the float
    // property lists both flags before both limits.
    EXPECT_EQ(membersOf("fulgor", "fulgor_integer_property"), (Members{{"managed_object_ID", 14},
                                                                       {"name", 9970},
                                                                       {"value", 9969},
                                                                       {"has_min", 9995},
                                                                       {"min", 9994},
                                                                       {"has_max", 9996},
                                                                       {"max", 9997}}));
    // is_double_precision has id 10071 but stands between 8562 and 8563, so sorting the members by
    // id would break this list.
    EXPECT_EQ(membersOf("fulgor_cache", "port_info"), (Members{{"managed_object_ID", 14},
                                                               {"name", 8557},
                                                               {"desc", 8558},
                                                               {"channel_count", 8559},
                                                               {"index", 8560},
                                                               {"kind", 8561},
                                                               {"is_input", 8562},
                                                               {"is_double_precision", 10071},
                                                               {"is_compressed_mask", 8563},
                                                               {"is_compressable", 8564},
                                                               {"event_size", 8565},
                                                               {"event_type", 8566}}));
    // Each class holds its own definition of an inherited member.
    EXPECT_NE(moduleClass("fulgor", "fulgor_float_property")->getMember(9970),
              moduleClass("fulgor", "fulgor_property")->getMember(9970));
}

// A subclass may redefine an inherited relationship with a narrower target class. The redefinition
// keeps the id, the place in the member list, the flags and the declaring class; the definition
// object and its target are what change.
TEST(SchemaModules, ARedefinitionNarrowsTheTargetInTheInheritedPlace) {
    // hardware_control stays second, right after managed_object_ID. Had the redefinition been
    // added as a new member, it would stand behind the inherited ones or appear twice.
    EXPECT_EQ(membersOf("vantel_engine_configuration", "direct_midi_button_pressed_or_released_with_pressure_mapping"),
              (Members{{"managed_object_ID", 14},
                       {"hardware_control", 10786},
                       {"should_apply_even_if_used_as_note_input", 11185},
                       {"midi_event_value_matcher", 10784},
                       {"is_press", 10838}}));
    ClassDefinition* base = moduleClass("vantel_engine_configuration", "direct_midi_input_mapping");
    const std::pair<const char*, const char*> rows[] = {
        {"direct_midi_button_pressed_or_released_with_pressure_mapping", "hardware_button"},
        {"direct_midi_button_pressed_or_released_mapping", "hardware_button"},
        {"direct_midi_absolute_hardware_control_adjustment_mapping", "absolute_hardware_control"},
        {"direct_midi_relative_hardware_control_bin_offset_adjustment_mapping", "relative_hardware_control"},
    };
    // The definition in the base class is the reference for the rest of the test; it targets the
    // general hardware_control class.
    auto* inherited = dynamic_cast<solvane::core::OneToOneRelationshipDefinition*>(base->getMember(10786));
    ASSERT_NE(inherited, nullptr);
    EXPECT_EQ(inherited->getTargetClass(), moduleClass("vantel_engine_configuration", "hardware_control"));
    // Each row names a mapping class and the control class that its hardware_control is narrowed
    // to. Two mappings share hardware_button, so the target does not identify the mapping.
    for (const auto& [className, target] : rows) {
        auto* narrowed = dynamic_cast<solvane::core::OneToOneRelationshipDefinition*>(
            moduleClass("vantel_engine_configuration", className)->getMember(10786));
        ASSERT_NE(narrowed, nullptr) << className;
        // Same id but another object: changing a subclass's definition must not touch the one in
        // the base class.
        EXPECT_NE(narrowed, inherited);
        EXPECT_EQ(narrowed->getTargetClass(), moduleClass("vantel_engine_configuration", target)) << className;
        // These three flags have to be carried into the redefinition, which otherwise differs in
        // its target.
        EXPECT_TRUE(narrowed->isShared()) << className;
        EXPECT_FALSE(narrowed->isNullable()) << className;
        EXPECT_FALSE(narrowed->isPublishable()) << className;
        // The declaring class is the one that introduced the member, so it stays the base even
        // though the subclass holds its own definition.
        EXPECT_EQ(narrowed->getDeclaringClass(), base) << className;
    }
    // A redefined attribute keeps its place and turns transient.
    auto* counted = moduleClass("vantel_preferences", "connectable_audio_io_device")->getMember(3471);
    auto* original = moduleClass("vantel_preferences", "audio_io_device")->getMember(3471);
    ASSERT_NE(counted, nullptr);
    ASSERT_NE(original, nullptr);
    // The same id, 3471, is transient in connectable_audio_io_device and not in its counterpart in
    // audio_io_device, so the flag must be asked of the object's actual class.
    EXPECT_TRUE(counted->asProperty()->isTransient());
    EXPECT_FALSE(original->asProperty()->isTransient());
    EXPECT_EQ(counted->getDeclaringClass(), moduleClass("vantel_preferences", "audio_io_device"));
}

// Checks the numbers first in the definitions and then in a real object, since the generated
// fields have types of their own and could hold something else than the definition says.
TEST(SchemaModules, AttributesCarryTheirDefaultsAndBounds) {
    ClassDefinition* kesola = moduleClass("vantel_engine_configuration", "kesola_settings");
    // When `bounded` is false the two zeros after it are fillers and are not compared. Id 2550
    // shows that a default may lie on a bound: -1 within -1..99.
    const struct {
        int32 id;
        double defaultValue;
        bool bounded;
        double minimum;
        double maximum;
    } numbers[] = {{2543, 30.0, false, 0, 0},   {3786, 30.0, false, 0, 0}, {2544, 7.0, false, 0, 0},
                   {2546, 0.0, false, 0, 0},    {2550, -1, true, -1, 99},  {7541, 1.0, true, 0.1, 10.0},
                   {7542, 4.0, true, 1.0, 6.0}, {7546, 80, true, 0, 400}};
    for (const auto& row : numbers) {
        auto* numeric = dynamic_cast<solvane::core::NumericAttributeDefinition*>(kesola->getMember(row.id));
        ASSERT_NE(numeric, nullptr) << row.id;
        ASSERT_NE(numeric->getDefault(), nullptr) << row.id;
        // Exact comparison is intended. The bound 0.1 of id 7541 has no exact binary form, so it
        // matches the literal only if it was kept in double precision all the way.
        EXPECT_EQ(numeric->getDefault()->doubleValue(), row.defaultValue) << row.id;
        // An attribute has either both bounds or neither; a single one fails one of these two
        // checks.
        EXPECT_EQ(numeric->getMinimum() != nullptr, row.bounded) << row.id;
        EXPECT_EQ(numeric->getMaximum() != nullptr, row.bounded) << row.id;
        // The expectations above do not stop the test, so the pointers are tested again before
        // they are used.
        if (row.bounded && numeric->getMinimum() != nullptr && numeric->getMaximum() != nullptr) {
            EXPECT_EQ(numeric->getMinimum()->doubleValue(), row.minimum) << row.id;
            EXPECT_EQ(numeric->getMaximum()->doubleValue(), row.maximum) << row.id;
        }
    }
    // Reset to the defaults, the generated fields hold what the table says (the fade time in a 16-bit field).
    SmartPtr<solvane::core::ModelObject> object(kesola->allocateInstance());
    // Allocation is followed by binding and then by the reset, because the getters below are
    // expected to return the defaults.
    object->bindRelationships();
    for (solvane::core::PropertyDefinition* property : kesola->getProperties())
        property->resetToDefault(object.get());
    // The cast to the generated base class gives access to the typed getters, which read the
    // fields directly and not through the definitions.
    auto* settings = dynamic_cast<vnl::engine_configuration::KesolaSettingsBase*>(object.get());
    ASSERT_NE(settings, nullptr);
    // The -1, the 80 and the 4.0 below appear as defaults in the table above for the ids 2550,
    // 7546 and 7542.
    EXPECT_EQ(settings->getSoloSubband(), -1);
    EXPECT_EQ(settings->getUhdFadeTime(), 80);
    EXPECT_EQ(settings->getUhdRelease(), 4.0);
    EXPECT_TRUE(settings->getUhdEnableAmplifier());
    EXPECT_FALSE(settings->getUhdMegabands());

    ClassDefinition* configuration = moduleClass("vantel_engine_configuration", "engine_configuration");
    auto* assertions = dynamic_cast<solvane::core::BoolAttributeDefinition*>(configuration->getMember(5369));
    ASSERT_NE(assertions, nullptr);
    ASSERT_NE(assertions->getDefault(), nullptr);
    EXPECT_TRUE(assertions->getDefault()->getValue());
    // A string attribute without a default: hasDefault() is false, which is different from having
    // an empty string as the default.
    auto* host = dynamic_cast<solvane::core::StringAttributeDefinition*>(configuration->getMember(911));
    ASSERT_NE(host, nullptr);
    EXPECT_FALSE(host->hasDefault());
    // The limit is 2^31 - 1, the largest value of a signed 32-bit integer, held here as an
    // unsigned number.
    EXPECT_EQ(host->getMaximumLength(), 2147483647U);
    auto* mappings = configuration->getMember(10675);
    ASSERT_NE(mappings, nullptr);
    EXPECT_TRUE(mappings->asProperty()->isTransient());
    auto* preferences = dynamic_cast<solvane::core::OneToOneRelationshipDefinition*>(configuration->getMember(5480));
    ASSERT_NE(preferences, nullptr);
    // A strong relationship that is not nullable, whose target class lives in another module; the
    // engine configuration therefore depends on the preferences module.
    EXPECT_TRUE(preferences->isStrong());
    EXPECT_FALSE(preferences->isNullable());
    EXPECT_EQ(preferences->getTargetClass(), moduleClass("vantel_preferences", "preferences"));
}

// Follows the reset of an enumeration attribute in both cases, without a declared default and with
// one.
TEST(SchemaModules, AnEnumerationAttributeWithoutDefaultTakesThePositionZeroValue) {
    ClassDefinition* port = moduleClass("fulgor_cache", "port_info");
    auto* kind = dynamic_cast<solvane::core::EnumAttributeDefinition*>(port->getMember(8561));
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->getDefault(), nullptr);
    SmartPtr<solvane::core::ModelObject> object(port->allocateInstance());
    object->bindRelationships();
    // Without a default the reset takes the value at position 0. Using ordinal 0 would find
    // nothing here, because the ordinals of port_kind start at 1.
    kind->resetToDefault(object.get());
    EXPECT_EQ(kind->get(object.get()), &fulgor_cache::PortKind::AUDIO) << "position 0, ordinal 1";

    auto* comparison = dynamic_cast<solvane::core::EnumAttributeDefinition*>(
        moduleClass("vantel_common_atoms", "compare_atom")->getMember(741));
    ASSERT_NE(comparison, nullptr);
    // A second attribute without a default, from another module; only the definition is checked.
    EXPECT_EQ(comparison->getDefault(), nullptr);

    // A declared default is found by ordinal.
    auto* mode = dynamic_cast<solvane::core::EnumAttributeDefinition*>(
        moduleClass("vantel_common_atoms", "mix_atom")->getMember(721));
    ASSERT_NE(mode, nullptr);
    ASSERT_NE(mode->getDefault(), nullptr);
    // The default is a value object, and its getValue() must be the constant itself, compared by
    // address.
    EXPECT_EQ(mode->getDefault()->getValue(), &vnl::common_atoms::MixMode::EQUAL_GAIN);
    SmartPtr<solvane::core::ModelObject> mix(moduleClass("vantel_common_atoms", "mix_atom")->allocateInstance());
    mix->bindRelationships();
    // The reset writes the field through the definition and the generated getter reads it back, so
    // the two have to agree on the field and on the value.
    mode->resetToDefault(mix.get());
    EXPECT_EQ(dynamic_cast<vnl::common_atoms::MixAtomBase*>(mix.get())->getMixMode(),
              &vnl::common_atoms::MixMode::EQUAL_GAIN);
}

// Operations are members like attributes, found by id on the class, but they are described by
// their parameters. The table gives the parameter names in order; an empty list means that there
// are none.
TEST(SchemaModules, OperationsHaveTheirParametersAndDirections) {
    ClassDefinition* configuration = moduleClass("vantel_engine_configuration", "engine_configuration");
    const struct {
        int32 id;
        Names parameters;
        // True for a single row, 7256.
        bool reducible;
    } rows[] = {{4797, {}, false}, {7256, {}, true},          {9669, {"sample_rate", "block_size"}, false},
                {9673, {}, false}, {9670, {"reason"}, false}, {10088, {}, false}};
    for (const auto& row : rows) {
        auto* operation = dynamic_cast<solvane::core::OperationDefinition*>(configuration->getMember(row.id));
        ASSERT_NE(operation, nullptr) << row.id;
        Names parameters;
        for (const auto& parameter : operation->getParameters())
            parameters.push_back(parameter->getName().toStdString());
        // Comparing the whole list of names also checks the number of parameters and their order.
        EXPECT_EQ(parameters, row.parameters) << row.id;
        EXPECT_EQ(operation->isReducible(), row.reducible) << row.id;
        // These operations are introduced by the class itself and not inherited.
        EXPECT_EQ(operation->getDeclaringClass(), configuration) << row.id;
    }
    auto* opened = dynamic_cast<solvane::core::OperationDefinition*>(configuration->getMember(9669));
    ASSERT_NE(opened, nullptr);
    // The loop would pass without a look if there were no parameters; that there are two is
    // checked by the names above. Types are compared by address, as instance() returns one shared
    // object.
    for (const auto& parameter : opened->getParameters())
        EXPECT_EQ(parameter->getType().get(), solvane::core::Int32Type::instance());
    auto* failed = dynamic_cast<solvane::core::OperationDefinition*>(configuration->getMember(9670));
    ASSERT_NE(failed, nullptr);
    // Index 0 is "reason", the single parameter that the table lists for this operation.
    EXPECT_EQ(failed->getParameters()[0]->getType().get(), solvane::core::StringType::instance());
}

using SchemaModulesDeathTest = ::testing::Test;

// Each allocation runs in a child process, so the abort ends that process and not the test run,
// and the text is matched against the child's stderr. gtest runs suites whose names end in
// DeathTest before the others.
TEST(SchemaModulesDeathTest, AbstractClassesCannotBeAllocated) {
    // In this style the child starts the test program anew and runs up to the statement, instead
    // of continuing from a fork. The global environment therefore registers the modules in the
    // child as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(moduleClass("fulgor", "fulgor_property")->allocateInstance(),
                 "Cannot allocate an instance of a class that is abstract");
    // The second class is from another module and has a superclass other than "object", so the
    // check is not tied to root-level classes.
    EXPECT_DEATH(moduleClass("vantel_common_atoms", "constant_atom")->allocateInstance(),
                 "Cannot allocate an instance of a class that is abstract");
}

// Compares a text dump of each module's live definitions with a stored file. This covers every
// detail that the dump prints, where the tests above check chosen ones.
TEST(SchemaModules, RuntimeDefinitionsMatchTheReviewedDumps) {
    modulesModel();
    for (const char* module : {"vantel_preferences", "vantel_engine_configuration", "vantel_common_atoms", "fulgor",
                               "fulgor_cache", "fulgor_test"}) {
        // The directory comes from a macro that the build has to define as a string.
        const std::string path = std::string(SCHEMA_MODULES_GOLDEN_DIR) + "/" + module + ".txt";
        const std::string actual = vnl::core::test::dumpModule(module);
        std::ifstream file(path);
        std::stringstream expected;
        // Reads the whole file, line ends included, so the comparison is exact to the last
        // character. A file that cannot be opened leaves the text empty, and the module is then
        // reported as different.
        expected << file.rdbuf();
        if (actual != expected.str()) {
            // The name has no directory, so the dump lands in the working directory and replaces
            // one from an earlier run. The temporary stream closes at the end of the statement, so
            // the dump is written out before the failure is reported.
            std::ofstream(std::string(module) + ".actual.txt") << actual;
            // Not fatal, so the loop goes on and a single run leaves a dump for each module that
            // differs.
            ADD_FAILURE() << "The definitions of " << module << " differ from " << path << "; the actual dump is in "
                          << module << ".actual.txt beside the test. Review the difference against the tables "
                          << "before replacing the file.";
        }
    }
}

} // namespace
} // namespace vnl::schema_modules::test
