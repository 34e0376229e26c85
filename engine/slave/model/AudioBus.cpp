#include "engine/slave/model/AudioBus.h"

#include "engine/slave/model/AudioHostApiIoDevice.h"
#include "engine/slave/model/AudioIoDevice.h"
#include "solvane/lib/core/Member.h"
#include "solvane/lib/core/MemberDefinition.h"

namespace vnl::preferences {

void AudioBus::setName(const base::core::String& value) {
    if (getName() == value)
        return;
    AudioBusBase::setName(value);
    auto* device = dynamic_cast<AudioIoDevice*>(getParent());
    AudioHostApiIoDevice* engineDevice = device != nullptr ? device->engineDevice() : nullptr;
    if (engineDevice == nullptr)
        return;
    // The list that holds the bus, by member id: an item index says nothing about which list it is in.
    const base::core::int32 inputBuses =
        device->getClassDefinition()->getUserDefinedAudioInputBusesDefinition()->getId();
    solvane::core::Member* member = getContainingMember();
    const bool input = member != nullptr && member->getDefinition()->getId() == inputBuses;
    if (input)
        engineDevice->inputBusChanged(this);
    else
        engineDevice->outputBusChanged(this);
}

} // namespace vnl::preferences
