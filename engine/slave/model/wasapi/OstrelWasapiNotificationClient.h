#pragma once

// Aims: the endpoint notifications of the WASAPI audio system: every event that matters to the application is
// handed to the audio system's "Object Manager" thread as a posted action; the callback itself returns at once.
//
// Notes:
// - The backend calls on threads of its own, possibly after the audio system was unloaded. The client holds a
//   counted reference to the audio system under its lock; unload clears it (detach) under the same lock, so a late
//   callback finds no system and does nothing. Each posted action holds its own counted reference and a copy of the
//   endpoint id, so it stays valid however late it runs.
// - IUnknown-style counting: the creator holds the first reference, the enumerator one more while registered; the
//   last release deletes the client.

#include "base/core/SmartPtr.h"
#include "platform/core-audio/CoreAudio.h"

#include <atomic>
#include <mutex>

namespace vnl::preferences {

class WasapiAudioHostApi;

class OstrelWasapiNotificationClient : public platform::core_audio::NotificationClient {
public:
    /// One reference, held by the caller.
    explicit OstrelWasapiNotificationClient(WasapiAudioHostApi* audioSystem);

    platform::core_audio::HResult queryInterface(const platform::core_audio::Guid& iid, void** result) override;
    platform::core_audio::uint32 addRef() override;
    platform::core_audio::uint32 release() override;
    platform::core_audio::HResult onDeviceStateChanged(const char16_t* id, platform::core_audio::uint32 state) override;
    platform::core_audio::HResult onDeviceAdded(const char16_t* id) override;
    platform::core_audio::HResult onDeviceRemoved(const char16_t* id) override;
    platform::core_audio::HResult onDefaultDeviceChanged(platform::core_audio::DataFlow flow,
                                                         platform::core_audio::Role role, const char16_t* id) override;
    platform::core_audio::HResult onPropertyValueChanged(const char16_t* id,
                                                         const platform::core_audio::PropertyKey& key) override;

    /// Forgets the audio system; later callbacks post nothing.
    void detach();

    /// What a posted action sends on the "Object Manager" thread.
    enum class Event { StateChanged, Added, Removed, DefaultChanged };

private:
    ~OstrelWasapiNotificationClient() override = default;
    /// Posts `event` to the audio system's object manager when there is a system and it has one.
    void post(Event event, const char16_t* id, platform::core_audio::uint32 value);

    std::mutex mLock;
    base::core::SmartPtr<WasapiAudioHostApi> mAudioSystem;
    std::atomic<platform::core_audio::uint32> mRefCount{1};
};

} // namespace vnl::preferences
