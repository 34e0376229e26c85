#pragma once

// Model objects made as the engine makes them: through the class definitions of the registered schema modules,
// with their relationships bound. An object made with plain `new` before the modules exist has no class
// definition to bind its relationships through, and setting one of them then fails.

#include "base/core/SmartPtr.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/sequencer/Timelines.h"
#include "engine/slave/model/track/TrackGroup.h"
#include "engine/slave/model/transport/ArrangementCueMarkerTimeline.h"
#include "engine/slave/model/transport/Groove.h"
#include "engine/slave/model/transport/LoopRegion.h"
#include "engine/slave/model/transport/Metronome.h"
#include "engine/slave/model/transport/TimeSignatureValueAtom.h"
#include "engine/slave/model/transport/Transport.h"
#include "schema/vantel_common_atoms/VantelCommonAtomsModule.h"
#include "schema/vantel_core/ArrangementTimelineBase.h"
#include "schema/vantel_core/TempoValueAtomBase.h"
#include "schema/vantel_core/TempoValueTypeBase.h"
#include "schema/vantel_core/VantelCoreModule.h"
#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/Model.h"
#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/OneToOneRelationship.h"
#include "solvane/lib/core/OneToOneRelationshipDefinition.h"
#include "solvane/lib/core/RelationshipDefinition.h"

#include <string>

namespace vnl::core::test {

/// The model with the core and common-atoms modules registered (the process's first one when one exists).
inline solvane::core::Model& registeredModel() {
    static solvane::core::Model* model = [] {
        solvane::core::Model* found = nullptr;
        if (VantelCoreModule::hasInstance()) {
            found = VantelCoreModule::getInstance()->getModel();
        } else {
            found = new solvane::core::Model();
            found->incrementRefCount();
            ensureCoreModules(*found);
        }
        common_atoms::ensureCommonAtomsModule(*found);
        return found;
    }();
    return *model;
}

/// A new object of `module`.`name`, made through its class definition; null when the class is unknown.
inline base::core::SmartPtr<solvane::core::ModelObject> allocateSchemaObject(const char* module, const char* name) {
    solvane::core::ClassDefinition* definition =
        registeredModel().findClass(base::core::String((std::string(module) + "." + name).c_str()));
    if (definition == nullptr)
        return nullptr;
    base::core::SmartPtr<solvane::core::ModelObject> object(definition->allocateInstance());
    object->bindRelationships();
    return object;
}

/// The same, as the engine class `T` (null when the class is unknown or of another engine class).
template <typename T> base::core::SmartPtr<T> makeCoreObject(const char* name) {
    base::core::SmartPtr<solvane::core::ModelObject> object = allocateSchemaObject("vantel_core", name);
    return base::core::SmartPtr<T>(dynamic_cast<T*>(object.get()));
}

/// Stores `target` in `relationship` as the document reader does: also for members the application alone sets.
inline void storeMember(solvane::core::OneToOneRelationship* relationship, solvane::core::ModelObject* target) {
    static_cast<solvane::core::OneToOneRelationshipDefinition*>(relationship->getDefinition())
        ->storeTarget(relationship->getObject(), target);
}

/// A project as the application serves it, cut down to what the document's root runs: the transport with its
/// tempo (20 to 999 beats per minute), 4/4 time signature and groove (off), the metronome, and the main track group
/// whose arrangement carries the loop region (disabled).
struct TestProject {
    base::core::SmartPtr<VantelDocument> document;
    Transport* transport = nullptr;
    TrackGroup* trackGroup = nullptr;
    ArrangementCueMarkerTimeline* cueTimeline = nullptr;
    LoopRegion* loopRegion = nullptr;
    TimeSignatureValueAtom* timeSignature = nullptr;
    Groove* groove = nullptr;
};

inline TestProject makeTestProject(double tempo) {
    TestProject project;
    project.document = makeCoreObject<VantelDocument>("vantel_document");
    base::core::SmartPtr<Transport> transport = makeCoreObject<Transport>("transport");
    base::core::SmartPtr<TempoValueAtom> tempoAtom = makeCoreObject<TempoValueAtom>("tempo_value_atom");
    // The application's tempo range; a tempo changes in steps, unsmoothed.
    base::core::SmartPtr<TempoValueType> tempoType = makeCoreObject<TempoValueType>("tempo_value_type");
    tempoType->setMin(20.0);
    tempoType->setMax(999.0);
    tempoType->setParameterSmoothing(false);
    storeMember(tempoAtom->getValueTypeRelationship(), tempoType.get());
    tempoAtom->setValue(tempo);
    storeMember(transport->getTempoRelationship(), tempoAtom.get());
    base::core::SmartPtr<TimeSignatureValueAtom> signature =
        makeCoreObject<TimeSignatureValueAtom>("time_signature_value_atom");
    signature->setValue(static_cast<base::core::int32>(engine::GridCode::kDefault));
    storeMember(transport->getTimeSignatureRelationship(), signature.get());
    project.timeSignature = signature.get();
    base::core::SmartPtr<Groove> groove = makeCoreObject<Groove>("groove");
    // The groove's six atoms, each of its member's class.
    for (const char* name :
         {"enabled", "shuffle_rate", "shuffle_amount", "accent_rate", "accent_amount", "accent_phase"}) {
        base::core::SmartPtr<solvane::core::Property> property = groove->getProperty(base::core::String(name));
        auto* relationship = dynamic_cast<solvane::core::OneToOneRelationship*>(property.get());
        const auto* definition = static_cast<solvane::core::RelationshipDefinition*>(relationship->getDefinition());
        const std::string target = definition->getTargetClass()->getName().toStdString();
        storeMember(relationship, allocateSchemaObject("vantel_core", target.c_str()).get());
    }
    storeMember(transport->getGrooveRelationship(), groove.get());
    project.groove = groove.get();
    storeMember(project.document->getTransportRelationship(), transport.get());
    base::core::SmartPtr<Metronome> metronome = makeCoreObject<Metronome>("metronome");
    storeMember(project.document->getMetronomeRelationship(), metronome.get());
    base::core::SmartPtr<TrackGroup> group = makeCoreObject<TrackGroup>("track_group");
    base::core::SmartPtr<ArrangementTimeline> arrangement = makeCoreObject<ArrangementTimeline>("arrangement_timeline");
    base::core::SmartPtr<ArrangementCueMarkerTimeline> cues =
        makeCoreObject<ArrangementCueMarkerTimeline>("arrangement_cue_marker_timeline");
    base::core::SmartPtr<LoopRegion> region = makeCoreObject<LoopRegion>("loop_region");
    storeMember(cues->getLoopRegionRelationship(), region.get());
    storeMember(arrangement->getCueMarkerTimelineRelationship(), cues.get());
    storeMember(group->getMasterArrangementRelationship(), arrangement.get());
    storeMember(project.document->getTrackGroupRelationship(), group.get());
    project.transport = transport.get();
    project.trackGroup = group.get();
    project.cueTimeline = cues.get();
    project.loopRegion = region.get();
    return project;
}

} // namespace vnl::core::test
