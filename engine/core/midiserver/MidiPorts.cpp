/*
 * Keeps the lists of known MIDI ports up to date and creates the devices behind them. When a
 * changed flag is set, a refresh asks the concrete API for its current ports and compares them
 * with the known ones, which yields the removed and added ports and their display names. The
 * system API gets its ports from a backend, the virtual one from name lists edited by the
 * application. Errors take a separate path, with a lock and a flag of their own.
 */
#include "engine/core/midiserver/MidiPorts.h"

#include "base/core/StringBuilder.h"
#include "engine/core/midiserver/MidiDevices.h"
#include "platform/midi/JackMidiBackend.h"

#include <algorithm>

namespace engine::MidiSystem {

String ConnectedMidiPortInfo::toString() const {
    return base::core::StringBuilder()
        .append("name: ")
        .append(mName)
        .append(", osName: ")
        .append(mOsName)
        .append(", isInput: ")
        .append(mIsInput ? "true" : "false");
}

// The direction is not compared, because inputs and outputs are kept in separate lists. Two
// devices both called "Keys" differ by occurrence, 0 and 1.
bool ConnectedMidiPortInfo::equals(const ConnectedMidiPortInfo& other) const {
    return mOsName == other.mOsName && mOccurrence == other.mOccurrence;
}

// Number 1 keeps the plain name, while number 2 turns "Keys" into "Keys #2".
void ConnectedMidiPortInfo::setDuplicateNumber(int32 number) {
    mDuplicateNumber = number;
    mName = number == 1 ? mOsName : String(base::core::StringBuilder().append(mOsName).append(" #").append(number));
}

// Matches the display name, so "Keys #2" finds the second port even though its system name is
// "Keys".
SmartPtr<ConnectedMidiPortInfo> MidiApi::findPort(const String& name, bool isInput) {
    std::lock_guard lock(mDeviceListMutex);
    for (const auto& port : isInput ? mKnownInputs : mKnownOutputs) {
        if (port->getName() == name)
            return port;
    }
    return nullptr;
}

// Brings `known` in line with `current`. The caller holds the device-list mutex.
void MidiApi::refreshList(PortList& known, PortList& current, PortList& removed, PortList& added) {
    auto equalTo = [](const SmartPtr<ConnectedMidiPortInfo>& port) {
        // The inner lambda refers to the caller's pointer, so it may only be used while that list
        // element stays in place.
        return [&port](const SmartPtr<ConnectedMidiPortInfo>& other) { return other->equals(*port); };
    };
    for (auto it = known.begin(); it != known.end();) {
        // A port marked gone is dropped even if it is still listed. The loop below then finds it
        // unknown and adds it afresh, so it is reported as both removed and added.
        if (!(*it)->isGone() && std::any_of(current.begin(), current.end(), equalTo(*it))) {
            ++it;
        } else {
            removed.push_back(*it);
            it = known.erase(it);
        }
    }
    for (auto& port : current) {
        // A port already known keeps its existing object, and with it its number and display name;
        // the newly listed object is not used.
        if (std::any_of(known.begin(), known.end(), equalTo(port)))
            continue;
        // Finds the lowest free number: if "Keys" ports 1 and 3 are known, the new one gets 2.
        // Removals come first, so a number given up in this refresh can be reused.
        int32 number = 1;
        while (std::any_of(known.begin(), known.end(), [&](const SmartPtr<ConnectedMidiPortInfo>& other) {
            return other->getOsName() == port->getOsName() && other->getDuplicateNumber() == number;
        }))
            ++number;
        port->setDuplicateNumber(number);
        added.push_back(port);
        // Added at once, so that a second new port of the same name in this listing sees the
        // number as taken.
        known.push_back(port);
    }
}

void MidiApi::refreshPorts(PortList& removed, PortList& added) {
    // The flag is cleared before listing, so a change reported during the listing sets it again
    // and leads to another refresh.
    if (!takePortsChanged())
        return;
    PortList inputs;
    PortList outputs;
    // Listing happens before the mutex is taken, so a slow system call doesn't hold up findPort.
    enumerate(inputs, outputs);
    std::lock_guard lock(mDeviceListMutex);
    refreshList(mKnownInputs, inputs, removed, added);
    refreshList(mKnownOutputs, outputs, removed, added);
}

void MidiApi::recordError(const String& portName, bool isInput, const String& message) {
    std::lock_guard lock(mErrorListMutex);
    mErrors.push_back({portName, isInput, message});
    mErrorsWaiting.store(true, std::memory_order_release);
}

std::vector<MidiError> MidiApi::takeErrors() {
    // The writer asks after every block and almost always finds none: the flag spares it the lock.
    if (!mErrorsWaiting.load(std::memory_order_acquire))
        return {};
    std::lock_guard lock(mErrorListMutex);
    // Cleared under the same mutex that recordError holds while setting it, so an error added at
    // the same moment cannot lose its flag. The mutex provides the ordering, so relaxed is enough.
    mErrorsWaiting.store(false, std::memory_order_relaxed);
    return std::exchange(mErrors, {});
}

void PlatformMidiApi::setBackend(std::unique_ptr<platform::midi::MidiBackend> backend) {
    std::lock_guard lock(mBackendMutex);
    // The previous backend is destroyed here, so references obtained earlier from backend() must
    // no longer be in use.
    mBackend = std::move(backend);
    mPortsChanged.store(true);
}

platform::midi::MidiBackend& PlatformMidiApi::backend() {
    std::lock_guard lock(mBackendMutex);
    // Created on first use, so a backend set beforehand means the JACK one is never constructed.
    if (mBackend == nullptr)
        mBackend = std::make_unique<platform::midi::JackMidiBackend>();
    return *mBackend;
}

std::unique_ptr<MidiInput> PlatformMidiApi::createInput(const String& name, int32 index) {
    return std::make_unique<PlatformMidiInput>(*this, name, index);
}

std::unique_ptr<MidiOutput> PlatformMidiApi::createOutput(const String& name) {
    return std::make_unique<PlatformMidiOutput>(*this, name);
}

void PlatformMidiApi::enumerate(PortList& inputs, PortList& outputs) {
    platform::midi::MidiPortList ports;
    // On failure both lists stay empty, and the refresh then reports the known system ports as
    // removed.
    try {
        ports = backend().listPorts();
    } catch (const base::core::Exception&) {
        return; // an unreachable system lists nothing
    }
    for (const auto& port : ports.mInputs)
        inputs.push_back(new ConnectedMidiPortInfo(String(port.mName), true, port.mOccurrence));
    for (const auto& port : ports.mOutputs)
        outputs.push_back(new ConnectedMidiPortInfo(String(port.mName), false, port.mOccurrence));
}

namespace {

/// Applies `change` to `list` for each name; true when any changed it.
template <class Change> bool changeNames(std::vector<String>& list, const std::vector<String>& names, Change change) {
    bool changed = false;
    // The change is called before `changed` is tested; with the operands swapped, the first
    // success would skip the remaining names.
    for (const String& name : names)
        changed = change(list, name) || changed;
    return changed;
}

// Keeps names unique within a list, so a repeated name changes nothing and doesn't count as a
// change.
bool addName(std::vector<String>& list, const String& name) {
    if (std::find(list.begin(), list.end(), name) != list.end())
        return false;
    list.push_back(name);
    return true;
}

bool removeName(std::vector<String>& list, const String& name) {
    auto it = std::find(list.begin(), list.end(), name);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

} // namespace

void DummyMidiApi::addNames(const std::vector<String>& inputs, const std::vector<String>& outputs) {
    std::lock_guard lock(mNameLock);
    // Both lists change whatever the first one did.
    const bool inputsChanged = changeNames(mInputNames, inputs, addName);
    const bool outputsChanged = changeNames(mOutputNames, outputs, addName);
    // The flag stays untouched when nothing changed, which spares a needless refresh.
    if (inputsChanged || outputsChanged)
        mNamesChanged.store(true);
}

void DummyMidiApi::removeNames(const std::vector<String>& inputs, const std::vector<String>& outputs) {
    std::lock_guard lock(mNameLock);
    // Both lists change whatever the first one did.
    const bool inputsChanged = changeNames(mInputNames, inputs, removeName);
    const bool outputsChanged = changeNames(mOutputNames, outputs, removeName);
    if (inputsChanged || outputsChanged)
        mNamesChanged.store(true);
}

std::unique_ptr<MidiInput> DummyMidiApi::createInput(const String& name, int32 index) {
    return std::make_unique<DummyMidiInput>(*this, name, index);
}

std::unique_ptr<MidiOutput> DummyMidiApi::createOutput(const String& name) {
    return std::make_unique<DummyMidiOutput>(*this, name);
}

void DummyMidiApi::enumerate(PortList& inputs, PortList& outputs) {
    // Names can be edited on another thread, so the lists are copied under the same lock. The
    // occurrence stays 0, which is enough because names are unique in each list.
    std::lock_guard lock(mNameLock);
    for (const String& name : mInputNames)
        inputs.push_back(new ConnectedMidiPortInfo(name, true));
    for (const String& name : mOutputNames)
        outputs.push_back(new ConnectedMidiPortInfo(name, false));
}

PlatformMidiApi& platformMidiApi() {
    // Allocated once and never destroyed, so the reference stays valid for code that still runs
    // during exit.
    static PlatformMidiApi* api = new PlatformMidiApi();
    return *api;
}

DummyMidiApi& dummyMidiApi() {
    static DummyMidiApi* api = new DummyMidiApi();
    return *api;
}

} // namespace engine::MidiSystem
