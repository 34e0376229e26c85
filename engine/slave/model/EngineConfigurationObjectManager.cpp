/*
 * Each tick runs the configuration's periodic work, hardware events first and then the login
 * retry, inside one action.
 */
#include "engine/slave/model/EngineConfigurationObjectManager.h"

#include "engine/slave/EngineSettings.h"
#include "engine/slave/midi/MidiProvider.h"
#include "engine/slave/model/EngineConfiguration.h"

namespace vnl::core {

void EngineConfigurationObjectManager::tick() {
    if (!engine::gAudioWatchdogArmed.load())
        engine::MidiProvider::wakeSenderAndWriter();
    beginAction();
    try {
        if (auto* configuration = dynamic_cast<engine_configuration::EngineConfiguration*>(getRoot())) {
            configuration->dispatchHardwareEvents();
            configuration->pollProjectRetry();
        }
    } catch (...) {
        // The action is closed before the exception travels on, so a failed tick does not leave it
        // open.
        endAction();
        throw;
    }
    endAction();
}

} // namespace vnl::core
