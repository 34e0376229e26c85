// The filter and LFO atom classes as the registered common-atoms module makes them: each wire name allocates its
// engine class, which names its processor's creator; the abstract cut class cannot be allocated.

#include "engine/core/processor/IIRProcessor.h"
#include "engine/core/processor/MoogFilterProcessor.h"
#include "engine/core/processor/MultimodeFilterProcessor.h"
#include "engine/slave/model/filter/FilterAtoms.h"
#include "engine/slave/model/filter/FilterProcessors.h"
#include "engine/slave/model/filter/LfoAtoms.h"
#include "engine/slave/model/filter/LfoProcessors.h"
#include "engine/slave/model/filter/MovingWindowAtoms.h"
#include "engine/slave/model/filter/MovingWindowProcessors.h"
#include "engine/slave/model/filter/SvfFilterAtom.h"
#include "engine/slave/model/filter/SvfFilterAtomProcessor.h"
#include "schema/vantel_common_atoms/VantelCommonAtomsModule.h"
#include "schema/vantel_core/VantelCoreModule.h"
#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/Model.h"

#include <gtest/gtest.h>

#include <string>

namespace vnl::common_atoms {
namespace {

/// The common-atoms class `name` of a model with the core and common-atoms modules registered.
solvane::core::ClassDefinition* commonAtomClass(const char* name) {
    // The initializer runs once per process. It takes the model of an already registered core
    // module if there is one, so that these tests share it with others in the same binary, and
    // otherwise builds a model and registers the core modules on it.
    static solvane::core::Model* model = [] {
        if (core::VantelCoreModule::hasInstance()) {
            return core::VantelCoreModule::getInstance()->getModel();
        }
        auto* made = new solvane::core::Model();
        // This reference is never released, so the model outlives every test that looks up a class
        // in it.
        made->incrementRefCount();
        core::ensureCoreModules(*made);
        return made;
    }();
    // This runs on every lookup, and after the static above, so the core modules are in place
    // before the common atoms are added.
    ensureCommonAtomsModule(*model);
    return model->findClass(base::core::String((std::string("vantel_common_atoms.") + name).c_str()));
}

/// True when `object` is an `A`.
template <typename A> bool isA(solvane::core::ModelObject* object) {
    // A null object gives false. Each instantiation has the same plain signature, which lets the
    // table below store it as a function pointer.
    return dynamic_cast<A*>(object) != nullptr;
}

// There is one creator object per processor type, so its address identifies the type and can be
// compared directly.
template <typename P> const engine::ProcessorCreatorSingletonBase* creatorOf() {
    return &engine::ProcessorCreatorSingleton<P>::instance();
}

TEST(FilterAtomClassesTest, EveryWireNameMakesItsEngineClassAndProcessor) {
    struct Row {
        const char* wireName;
        const engine::ProcessorCreatorSingletonBase* creator;
        bool (*isEngineClass)(solvane::core::ModelObject*);
    };
    // The biquad, Moog and multimode atoms name processors from the engine namespace, while the
    // other rows name processors of the common atoms.
    const Row rows[] = {
        {"svf_filter_atom", creatorOf<SvfFilterAtomProcessor>(), &isA<SvfFilterAtom>},
        {"allpass_filter_atom", creatorOf<AllpassFilterAtomProcessor>(), &isA<AllpassFilterAtom>},
        {"nested_allpass_filter_atom", creatorOf<NestedAllpassFilterAtomProcessor>(), &isA<NestedAllpassFilterAtom>},
        {"high_cut_atom", creatorOf<HighCutAtomProcessor>(), &isA<HighCutAtom>},
        {"low_cut_atom", creatorOf<LowCutAtomProcessor>(), &isA<LowCutAtom>},
        {"biquad_coefficient_atom", creatorOf<BiquadCoefficientAtomProcessor>(), &isA<BiquadCoefficientAtom>},
        {"biquad_filter_atom", creatorOf<engine::IIRProcessor>(), &isA<BiquadFilterAtom>},
        {"moog_lpf_atom", creatorOf<engine::MoogFilterProcessor>(), &isA<MoogLpfAtom>},
        {"multimode_filter_atom", creatorOf<engine::MultimodeFilterProcessor>(), &isA<MultimodeFilterAtom>},
        {"moving_average_filter_atom", creatorOf<MovingAverageFilterAtomProcessor>(), &isA<MovingAverageFilterAtom>},
        {"moving_maximum_filter_atom", creatorOf<MovingMaximumFilterAtomProcessor>(), &isA<MovingMaximumFilterAtom>},
        {"lfo_atom", creatorOf<LfoAtomProcessor>(), &isA<LfoAtom>},
        {"multiphase_lfo_atom", creatorOf<MultiphaseLfoAtomProcessor>(), &isA<MultiphaseLfoAtom>},
        {"triangle_lfo_atom", creatorOf<TriangleLfoProcessor>(), &isA<TriangleLfoAtom>},
    };
    for (const Row& row : rows) {
        solvane::core::ClassDefinition* definition = commonAtomClass(row.wireName);
        ASSERT_NE(definition, nullptr) << row.wireName;
        // The smart pointer holds the new instance for this iteration only. The null checks are
        // assertions because the lines after them use the pointer.
        base::core::SmartPtr<solvane::core::ModelObject> object(definition->allocateInstance());
        ASSERT_NE(object.get(), nullptr) << row.wireName;
        EXPECT_TRUE(row.isEngineClass(object.get())) << row.wireName;
        auto* atom = dynamic_cast<core::Atom*>(object.get());
        ASSERT_NE(atom, nullptr) << row.wireName;
        // Pointer equality is stricter than comparing names: the atom must return the very
        // singleton that belongs to the processor type in its row.
        EXPECT_EQ(atom->getProcessorCreator(), row.creator) << row.wireName;
    }
    // The temporary smart pointer lives until the end of the full expression, so the object still
    // exists while the cast result is compared. The check shows that a concrete cut atom also
    // derives from the shared cut class.
    EXPECT_NE(dynamic_cast<LowOrHighCutAtom*>(
                  base::core::SmartPtr<solvane::core::ModelObject>(commonAtomClass("high_cut_atom")->allocateInstance())
                      .get()),
              nullptr);
    // The shared cut class has no row above because it has no instance to test; only its abstract
    // flag is checked.
    EXPECT_TRUE(commonAtomClass("low_or_high_cut_atom")->isAbstract());
}

} // namespace
} // namespace vnl::common_atoms
