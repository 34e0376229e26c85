/*
 * Stamps its object id on its controls and routes events back to them by that id. An event carries
 * only ids, so dispatchEvent looks up first the controller in the configuration, then the control
 * in one of the controller's two lists, and last checks with dynamic_cast that the control's class
 * fits the kind of event. The ids set while reading and inserting must match getObjectId, or the
 * events of a control find no controller.
 */
#include "engine/slave/model/hardware/HardwareController.h"

#include "engine/slave/model/EngineConfiguration.h"
#include "engine/slave/model/hardware/HardwareControl.h"
#include "engine/slave/model/hardware/HardwareControls.h"
#include "schema/vantel_engine_configuration/HardwareButtonBase.h"

namespace vnl::engine_configuration {

using base::core::int32;
using base::core::uint64;

void HardwareController::onRead(const solvane::core::ReadOptions& options) {
    HardwareControllerBase::onRead(options);
    for (int32 i = 0; i < getHardwareControlsCount(); ++i) {
        if (HardwareControl* control = getHardwareControl(i))
            control->setController(getObjectId());
    }
    for (int32 i = 0; i < getManuallyMappedHardwareControlsCount(); ++i) {
        if (HardwareControl* control = getManuallyMappedHardwareControl(i))
            control->setController(getObjectId());
    }
}

void HardwareController::insertManuallyMappedHardwareControl(HardwareControl* item, int32 index) {
    // The id is set before the insertion, so a control reachable through the list already posts
    // under this controller.
    if (item != nullptr)
        item->setController(getObjectId());
    HardwareControllerBase::insertManuallyMappedHardwareControl(item, index);
}

HardwareControl* HardwareController::findControl(uint64 controlId) const {
    // A top byte of 0 means an index: id 5 is the sixth entry of the list. Any other top byte
    // makes the whole id a key among the manually mapped controls.
    if (!isIndexedControl(controlId))
        return findManuallyMappedControl(controlId);
    const base::core::uint32 index = controlIdToIndex(controlId);
    // Compared unsigned, because the low 32 bits can exceed the int32 range: 0xFFFFFFFF is refused
    // here instead of becoming index -1 in the cast below.
    if (index >= static_cast<base::core::uint32>(getHardwareControlsCount()))
        return nullptr;
    return getHardwareControl(static_cast<int32>(index));
}

HardwareControl* HardwareController::findManuallyMappedControl(uint64 controlId) const {
    for (int32 i = 0; i < getManuallyMappedHardwareControlsCount(); ++i) {
        HardwareControl* control = getManuallyMappedHardwareControl(i);
        if (control != nullptr && static_cast<uint64>(control->getControlId()) == controlId)
            return control;
    }
    return nullptr;
}

void HardwareController::dispatchEvent(const HardwareControllerEvent& event, EngineConfiguration& configuration) {
    HardwareController* controller = nullptr;
    // The loop condition ends the search at the first match; null entries are passed over.
    for (int32 i = 0; i < configuration.getHardwareControllersCount() && controller == nullptr; ++i) {
        HardwareController* candidate = configuration.getHardwareController(i);
        if (candidate != nullptr && candidate->getObjectId() == event.mControllerId)
            controller = candidate;
    }
    if (controller == nullptr)
        return;
    HardwareControl* control = controller->findControl(event.mControlId);
    if (control == nullptr)
        return;
    switch (static_cast<HardwareControllerEventKind>(event.mKind)) {
    case HardwareControllerEventKind::BeginTouch:
        control->beginTouchFromEngine(event.mTimeNanos);
        break;
    case HardwareControllerEventKind::EndTouch:
        control->endTouchFromEngine(event.mTimeNanos);
        break;
    case HardwareControllerEventKind::Pressed:
        if (auto* button = dynamic_cast<HardwareButtonBase*>(control))
            button->pressedFromEngine(event.mValue, event.mTimeNanos);
        break;
    case HardwareControllerEventKind::Released:
        if (auto* button = dynamic_cast<HardwareButtonBase*>(control))
            button->releasedFromEngine(event.mValue, event.mTimeNanos);
        break;
    case HardwareControllerEventKind::AbsoluteValue:
        // The publishing setter skips the engine class's setter, so no second event is posted.
        if (auto* absolute = dynamic_cast<AbsoluteHardwareControlBase*>(control))
            absolute->setValueAndPublish(event.mValue);
        break;
    case HardwareControllerEventKind::RelativeAdjustment:
        // The application is not called at once: queueAdjustment collects the amount in the
        // configuration's request buffer.
        if (auto* relative = dynamic_cast<RelativeHardwareControl*>(control))
            relative->queueAdjustment(event.mValue, configuration);
        break;
    default:
        // A kind outside 0-5 cannot come from our own producers; it is dropped rather than ending the process.
        break;
    }
}

} // namespace vnl::engine_configuration
