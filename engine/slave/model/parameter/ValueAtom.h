#pragma once

// Value atoms: the model side of every parameter (a device knob, a mixer volume, a tempo, a plug-in parameter).
//
// Aims
// - The application owns the value; the atom mirrors it and hands each change to its node as an argument record
//   through the node manager, never touching the node directly. The node reports back through messages, which the
//   atom turns into attribute changes and operation calls for the application.
// - Values from the application are checked here, where they enter: a value that is not finite is refused and a
//   value outside the parameter's range is clamped, each with a log line.
//
// Notes
// - Key 2 carries two entries: the value, then whether the document is assigning a preset at the moment of
//   posting. Without a node nothing is posted; the node reads the atom's attributes when it is built.

#include "engine/core/core/Arguments.h"
#include "schema/vantel_core/ValueAtomBase.h"

namespace vnl::core {

class HardwareControlMappings;
class ValueAtomMessage;

/// The engine class of "value_atom" (see the top of this header).
class ValueAtom : public ValueAtomBase {
public:
    /// 13 manual override, 14 clip automation, 28/29 controller touch; others nothing.
    void receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) override;
    /// Processors exactly when the atom uses them.
    bool createsProcessors() override;
    /// False: no processor per voice (the typed atoms answer true).
    virtual bool usesProcessors();
    /// True: a recorded change may suspend automation.
    virtual bool isAutomationRecordable();

    /// Stores, then posts key 9.
    void setHasTrackAutomation(bool value) override;
    /// Stores, then posts key 17.
    void setAutomationPlaybackTimeAlignmentDelay(int32 value) override;
    /// Stores, then posts key 21.
    void setAllowAutomation(bool value) override;
    /// Inserts, then adds the mapping's node (created when it has none) to list 0 of the atom's node.
    void insertModulationMapping(DeviceModulationMapping* item, int32 index) override;
    /// Removes the mapping's node from list 0, then the mapping.
    void removeModulationMapping(DeviceModulationMapping* item, int32 index) override;
    /// Tells the node its list 0 is gone, then clears the mappings.
    void clearModulationMappings() override;
    /// Posts key 15.
    void notifyEngineStartedAdjusting() override;
    /// Posts key 16.
    void notifyEngineFinishedAdjusting() override;
    /// Posts key 12.
    void askEngineToRestoreAutomationControl() override;

    /// Placed below its track (or the track got its node): the track's node, and so its recorder, reaches the
    /// atom's node. Placed below a device-chain preview session: the atom records nowhere while it is there.
    void onAttachedToAncestor(solvane::core::ModelObject* ancestor) override;
    /// Taken out of a device-chain preview session.
    void onDetachedFromAncestor(solvane::core::ModelObject* ancestor, bool deleted) override;

    /// Gives the node the node of the track the atom lies below (RecordingTrackNodeMessage), unless the atom is in a preview session.
    void attachToTrackNode(EngineObjectNode* trackNode);
    /// True while the atom lies below a device-chain preview session.
    bool isInPreviewSession() const noexcept { return mInPreviewSession; }
    /// Set while the atom lies below a device-chain preview session.
    void setInPreviewSession(bool value) noexcept { mInPreviewSession = value; }

protected:
    ValueAtom() = default;
    ~ValueAtom() override = default;

    /// Whether the document assigns a preset now.
    static bool assigningPreset();
    /// The mapping behind the node a message names, or null.
    static HardwareControlMappings* mappingOf(const ValueAtomMessage* message);
    /// Writes one log line about a value from the application that was refused or changed.
    void logRefusedValue(const char* what, double value) const;

private:
    bool mInPreviewSession = false;
};

} // namespace vnl::core
