#pragma once

// The plain track's device of the track benchmarks and tests: a built-in device whose contents run one mono
// phase-modulation oscillator into the device's output.

#include "engine/slave/model/oscillator/OscillatorAtoms.h"
#include "engine/slave/test/DeviceTestSupport.h"

namespace vnl::core::test {

inline SmartPtr<AudioPort> monoPort() {
    SmartPtr<AudioPort> port = make<AudioPort>();
    port->setChannelCount(&ChannelCount::MONO);
    return port;
}

/// The oscillator plays `pitch` Hz (0 Hz plays silence until the contents sleep, `sleepTimeout` seconds below
/// -400 dB); `settings` receives the oscillator's settings (their first connection's change wakes the contents).
inline SmartPtr<NativeDevice> oscillatorDevice(double pitch, SmartPtr<ComponentSettings>& settings,
                                               double sleepTimeout = 0.05) {
    auto contents = make<DeviceContents>();
    contents->setAllocatedVoices(1);
    contents->setTrueMono(true);
    contents->setSleepLevelThreshold(-400.0);
    contents->setSleepLevelTimeout(sleepTimeout);
    auto oscillator = make<vnl::common_atoms::PhasemodOscillatorAtom>();
    oscillator->setChannelCount(&ChannelCount::MONO);
    oscillator->insertInPort(monoPort().get(), 0);
    oscillator->insertInPort(monoPort().get(), 1);
    oscillator->insertOutPort(monoPort().get(), 0);
    settings = make<ComponentSettings>();
    settings->setIsEffectivelyPolyphonic(false);
    for (const double unconnected : {pitch, 0.0}) {
        auto connection = make<InportConnection>();
        connection->setUnconnectedValue(unconnected);
        settings->insertInportConnection(connection.get(), settings->getInportConnectionsCount());
    }
    oscillator->setSettings(settings.get());
    auto out = make<ProxyOutPortComponent>();
    out->setPort(monoPort().get());
    out->setSettings(settingsOf({oscillator.get()}, false).get());
    contents->insertChildComponent(oscillator.get(), 0);
    contents->insertProxyOutPort(out.get(), 0);
    contents->setAudioProxyOutPort(out.get());
    contents->insertComponentToExecute(oscillator.get(), 0);
    contents->insertComponentToExecute(out.get(), 1);
    return nativeDeviceOf(contents.get());
}

} // namespace vnl::core::test
