/*
 * Turns endpoint callbacks into WasapiEndpointAction objects that later call the audio system on
 * its object manager's thread. The device and default-device callbacks funnel through post, which
 * packs each event into one shape: a kind, an endpoint id and a number whose meaning depends on
 * the kind. execute unpacks that shape and picks the matching call on the audio system. mLock
 * guards mAudioSystem between post and detach, while the reference count is atomic and needs no
 * lock.
 */
#include "engine/slave/model/wasapi/OstrelWasapiNotificationClient.h"

#include "engine/slave/model/wasapi/WasapiAudioHostApi.h"
#include "solvane/lib/core/ObjectManager.h"

namespace vnl::preferences {

using base::core::SmartPtr;
using base::core::String;
using namespace platform::core_audio;

namespace {

/// One endpoint event, run on the "Object Manager" thread.
class WasapiEndpointAction : public solvane::core::ObjectManagerAction {
public:
    WasapiEndpointAction(WasapiAudioHostApi* audioSystem, OstrelWasapiNotificationClient::Event event, String id,
                         uint32 value)
        : mAudioSystem(audioSystem), mEvent(event), mId(std::move(id)), mValue(value) {}

    void execute(solvane::core::ObjectManager*) override {
        using Event = OstrelWasapiNotificationClient::Event;
        switch (mEvent) {
        case Event::StateChanged:
            mAudioSystem->updateDeviceState(mId, WasapiAudioHostApi::mapState(mValue));
            break;
        case Event::Added:
            mAudioSystem->deviceAdded(mId);
            break;
        case Event::Removed:
            // A removal takes the same path as a state change, so the endpoint is marked not
            // present through updateDeviceState.
            mAudioSystem->updateDeviceState(mId, &SelectableAudioDeviceState::NOT_PRESENT);
            break;
        case Event::DefaultChanged:
            // mValue carries the DataFlow here. A flow that is neither Render nor Capture changes
            // nothing.
            if (mValue == static_cast<uint32>(DataFlow::Render))
                mAudioSystem->defaultRendererDeviceChanged(mId);
            else if (mValue == static_cast<uint32>(DataFlow::Capture))
                mAudioSystem->defaultCaptureDeviceChanged(mId);
            break;
        }
    }

private:
    SmartPtr<WasapiAudioHostApi> mAudioSystem;
    OstrelWasapiNotificationClient::Event mEvent;
    String mId;
    // Raw endpoint state for StateChanged, the data flow for DefaultChanged, and an unread 0 for
    // Added and Removed.
    uint32 mValue;
};

} // namespace

OstrelWasapiNotificationClient::OstrelWasapiNotificationClient(WasapiAudioHostApi* audioSystem)
    : mAudioSystem(audioSystem) {}

HResult OstrelWasapiNotificationClient::queryInterface(const Guid& iid, void** result) {
    if (result == nullptr)
        return E_INVALIDARG;
    if (iid == IID_IUnknown || iid == IID_IMMNotificationClient) {
        // The pointer handed out carries its own reference, which the receiver must release.
        addRef();
        *result = static_cast<NotificationClient*>(this);
        return S_OK;
    }
    *result = nullptr;
    return E_NOINTERFACE;
}

uint32 OstrelWasapiNotificationClient::addRef() {
    return mRefCount.fetch_add(1) + 1;
}

uint32 OstrelWasapiNotificationClient::release() {
    // The result is kept in a local because no member may be read once the object has deleted
    // itself.
    const uint32 left = mRefCount.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return left;
}

void OstrelWasapiNotificationClient::detach() {
    // Declared outside the locked block so that the reference is dropped after mLock is free. If
    // it is the last one, the audio system's destructor runs without the lock held.
    SmartPtr<WasapiAudioHostApi> gone;
    {
        std::lock_guard<std::mutex> guard(mLock);
        gone = mAudioSystem;
        mAudioSystem = nullptr;
    }
}

void OstrelWasapiNotificationClient::post(Event event, const char16_t* id, uint32 value) {
    // Held until the action is queued, so detach waits for a post in progress. Once detach
    // returns, this client queues nothing more, though actions queued earlier still run.
    std::lock_guard<std::mutex> guard(mLock);
    if (mAudioSystem == nullptr)
        return;
    solvane::core::ObjectManager* manager = solvane::core::ObjectManager::forObject(mAudioSystem.get());
    if (manager == nullptr)
        return;
    manager->postAction(std::make_unique<WasapiEndpointAction>(mAudioSystem.get(), event,
                                                               id == nullptr ? String("") : String(id), value));
}

HResult OstrelWasapiNotificationClient::onDeviceStateChanged(const char16_t* id, uint32 state) {
    post(Event::StateChanged, id, state);
    return S_OK;
}

HResult OstrelWasapiNotificationClient::onDeviceAdded(const char16_t* id) {
    post(Event::Added, id, 0);
    return S_OK;
}

HResult OstrelWasapiNotificationClient::onDeviceRemoved(const char16_t* id) {
    post(Event::Removed, id, 0);
    return S_OK;
}

HResult OstrelWasapiNotificationClient::onDefaultDeviceChanged(DataFlow flow, Role role, const char16_t* id) {
    // Windows reports a default change separately for each role. Filtering on Multimedia, the role
    // reportDefault also asks for, avoids repeated actions for one change. A null id posts
    // nothing.
    if (role == Role::Multimedia && id != nullptr)
        post(Event::DefaultChanged, id, static_cast<uint32>(flow));
    return S_OK;
}

HResult OstrelWasapiNotificationClient::onPropertyValueChanged(const char16_t*, const PropertyKey&) {
    return S_OK;
}

} // namespace vnl::preferences
