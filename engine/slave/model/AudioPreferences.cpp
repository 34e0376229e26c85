/*
 * Stores a changed audio system selection, then, changed or not, calls loadAudioSystemIfNoDevice
 * on the enclosing engine configuration.
 */
#include "engine/slave/model/AudioPreferences.h"

#include "engine/slave/model/EngineConfiguration.h"

namespace vnl::preferences {

void AudioPreferences::setSelectedAudioHostApi(AudioHostApi* value) {
    if (value != getSelectedAudioHostApi())
        AudioPreferencesBase::setSelectedAudioHostApi(value);
    auto* configuration = static_cast<engine_configuration::EngineConfiguration*>(
        findAncestor(engine_configuration::EngineConfiguration::getStaticClassDefinition()));
    // Without such an ancestor, the selection is stored and nothing is loaded.
    if (configuration != nullptr)
        configuration->loadAudioSystemIfNoDevice();
}

} // namespace vnl::preferences
