/*
 * Stands in for the system's MIDI with lists of port names, tables of open handles and a log of
 * sent messages, all guarded by one mutex. Opening checks the port against its list and the
 * scripted failures, then hands out a handle; sends go through that handle into the log of the
 * port's name, where tests read them or wait for them. Input runs the other way: a test names a
 * port, and the listener given at its opening is called on the test's thread. Listeners run with
 * the mutex held, so they must not call back into the backend.
 */
#include "platform/midi/FakeMidiBackend.h"

#include "base/core/String.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace platform::midi {

namespace {

/// The occurrence-th position of `name` in `names`, or -1.
int32 findListed(const std::vector<std::string>& names, const MidiPortRef& port) {
    int32 seen = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The counter moves only on a name match, because && stops at a different name. For {A, B,
        // A} and occurrence 1 of A, index 0 raises it to 1, index 1 is skipped and index 2 is
        // returned.
        if (names[i] == port.mName && seen++ == port.mOccurrence)
            return static_cast<int32>(i);
    }
    return -1;
}

std::vector<MidiPortRef> refsOf(const std::vector<std::string>& names) {
    std::vector<MidiPortRef> refs;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The occurrence is the number of equal names earlier in the list, so {A, B, A} gives A 0,
        // B 0, A 1. This is the numbering findListed resolves.
        const auto before = std::count(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i]);
        refs.push_back({names[i], static_cast<int32>(before)});
    }
    return refs;
}

void eraseFirst(std::vector<std::string>& names, const std::string& name) {
    auto it = std::find(names.begin(), names.end(), name);
    if (it != names.end())
        names.erase(it);
}

} // namespace

void FakeMidiBackend::addInput(const std::string& name) {
    std::lock_guard lock(mMutex);
    mInputs.push_back(name);
}

void FakeMidiBackend::addOutput(const std::string& name) {
    std::lock_guard lock(mMutex);
    mOutputs.push_back(name);
}

void FakeMidiBackend::removeInput(const std::string& name) {
    std::lock_guard lock(mMutex);
    eraseFirst(mInputs, name);
    for (auto it = mOpenInputs.begin(); it != mOpenInputs.end(); ++it) {
        if (it->second.mPort.mName == name && it->second.mPort.mOccurrence == 0) {
            // The listener hears of the loss before its entry is erased, since the pointer to it
            // is stored there.
            it->second.mListener->onPortGone();
            mOpenInputs.erase(it);
            // Erasing made the iterator invalid, so the loop must end here rather than advance it.
            break;
        }
    }
}

void FakeMidiBackend::removeOutput(const std::string& name) {
    std::lock_guard lock(mMutex);
    eraseFirst(mOutputs, name);
    for (auto it = mOpenOutputs.begin(); it != mOpenOutputs.end(); ++it) {
        // Outputs have no listener to tell. The owner finds out at its next send, when record() no
        // longer finds the handle and throws MidiPortGoneException.
        if (it->second == name) {
            mOpenOutputs.erase(it);
            break;
        }
    }
}

// The failure stays until it is cleared and goes by name, so it covers every port of that name.
// Only checkOpen reads it, so ports already open carry on.
void FakeMidiBackend::failOpens(const std::string& name, const std::string& message) {
    std::lock_guard lock(mMutex);
    if (message.empty())
        mOpenFailures.erase(name);
    else
        mOpenFailures[name] = message;
}

void FakeMidiBackend::failSends(const std::string& name, const std::string& message) {
    std::lock_guard lock(mMutex);
    if (message.empty())
        mSendFailures.erase(name);
    else
        mSendFailures[name] = message;
}

// The pointer leads into mOpenInputs and is good only while the caller keeps the lock.
const FakeMidiBackend::OpenInput* FakeMidiBackend::findInput(const MidiPortRef& port) const {
    for (const auto& [handle, input] : mOpenInputs) {
        if (input.mPort.mName == port.mName && input.mPort.mOccurrence == port.mOccurrence)
            return &input;
    }
    return nullptr;
}

bool FakeMidiBackend::deliver(const MidiPortRef& port, int32 message, int64 timeNanos) {
    std::lock_guard lock(mMutex);
    const OpenInput* input = findInput(port);
    if (input == nullptr)
        return false;
    // The lock is held through the callback, so a closeInput on another thread waits for it, and
    // once closeInput has returned the listener gets no more calls through that handle.
    input->mListener->onShortMessage(message, timeNanos);
    return true;
}

bool FakeMidiBackend::deliverSysex(const MidiPortRef& port, const std::vector<uint8>& bytes, int64 timeNanos) {
    std::lock_guard lock(mMutex);
    const OpenInput* input = findInput(port);
    if (input == nullptr)
        return false;
    input->mListener->onSysex(bytes.data(), static_cast<int32>(bytes.size()), timeNanos);
    return true;
}

std::vector<FakeMidiBackend::Sent> FakeMidiBackend::sent(const std::string& name) const {
    std::lock_guard lock(mMutex);
    auto it = mSent.find(name);
    return it == mSent.end() ? std::vector<Sent>{} : it->second;
}

std::vector<FakeMidiBackend::Sent> FakeMidiBackend::waitForSent(const std::string& name, std::size_t count,
                                                                double seconds) const {
    std::unique_lock lock(mMutex);
    // The wait gives up the lock so that senders can record. The entry is looked up afresh on each
    // wake because the first send creates it.
    mSentChanged.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
        auto it = mSent.find(name);
        return it != mSent.end() && it->second.size() >= count;
    });
    // After a timeout this returns what has arrived, which may be fewer than `count` messages or
    // none.
    auto it = mSent.find(name);
    return it == mSent.end() ? std::vector<Sent>{} : it->second;
}

bool FakeMidiBackend::isInputOpen(const MidiPortRef& port) const {
    std::lock_guard lock(mMutex);
    return findInput(port) != nullptr;
}

bool FakeMidiBackend::isOutputOpen(const std::string& name) const {
    std::lock_guard lock(mMutex);
    return std::any_of(mOpenOutputs.begin(), mOpenOutputs.end(), [&](const auto& o) { return o.second == name; });
}

MidiPortList FakeMidiBackend::listPorts() {
    std::lock_guard lock(mMutex);
    return {refsOf(mInputs), refsOf(mOutputs)};
}

void FakeMidiBackend::checkOpen(const std::vector<std::string>& ports, const MidiPortRef& port) const {
    // Listing is checked first, so a port that was taken away reports as gone even when a failure
    // is set for its name.
    if (findListed(ports, port) < 0)
        throw MidiPortGoneException(base::core::String("No such MIDI port: " + port.mName));
    auto failure = mOpenFailures.find(port.mName);
    if (failure != mOpenFailures.end())
        throw base::core::IOException(base::core::String(failure->second));
}

int32 FakeMidiBackend::openInput(const MidiPortRef& port, MidiInputListener* listener) {
    std::lock_guard lock(mMutex);
    checkOpen(mInputs, port);
    // Inputs and outputs draw from one counter and a closed handle is not handed out again, so a
    // stale handle cannot reach a port opened later. A refused open throws before this and uses up
    // no number.
    const int32 handle = mNextHandle++;
    // The listener is not owned; it must stay alive until the input is closed or has reported
    // onPortGone.
    mOpenInputs[handle] = OpenInput{port, listener};
    return handle;
}

void FakeMidiBackend::closeInput(int32 handle) noexcept {
    std::lock_guard lock(mMutex);
    // An unknown handle erases nothing, so closing an input that removeInput already took away has
    // no effect.
    mOpenInputs.erase(handle);
}

int32 FakeMidiBackend::openOutput(const MidiPortRef& port) {
    std::lock_guard lock(mMutex);
    checkOpen(mOutputs, port);
    const int32 handle = mNextHandle++;
    mOpenOutputs[handle] = port.mName;
    return handle;
}

void FakeMidiBackend::closeOutput(int32 handle) noexcept {
    std::lock_guard lock(mMutex);
    mOpenOutputs.erase(handle);
}

// A send that throws leaves no trace in the log. The log is keyed by port name, so it outlives the
// handle, and outputs that share a name share it.
void FakeMidiBackend::record(int32 handle, Sent sent) {
    auto it = mOpenOutputs.find(handle);
    if (it == mOpenOutputs.end())
        throw MidiPortGoneException("MIDI output is not open");
    auto failure = mSendFailures.find(it->second);
    if (failure != mSendFailures.end())
        throw base::core::IOException(base::core::String(failure->second));
    mSent[it->second].push_back(std::move(sent));
    // Waiters may be after different names or counts, so all of them are woken to check.
    mSentChanged.notify_all();
}

void FakeMidiBackend::sendShort(int32 handle, int32 message, int64 timeNanos) {
    Sent sent{timeNanos, {}};
    // The status byte is lowest and decides the length. The three-byte message 0x643C90 is stored
    // as 90, 3C, 64.
    for (int32 i = 0; i < shortMessageLength(message & 0xFF); ++i)
        sent.mBytes.push_back(static_cast<uint8>(message >> (8 * i)));
    std::lock_guard lock(mMutex);
    record(handle, std::move(sent));
}

void FakeMidiBackend::sendLong(int32 handle, const uint8* data, int32 length, int64 timeNanos) {
    // The bytes are copied, so the caller may reuse its buffer at once; a negative length counts
    // as zero. The time is only stored, and the send is recorded without waiting for it.
    Sent sent{timeNanos, std::vector<uint8>(data, data + std::max(length, 0))};
    std::lock_guard lock(mMutex);
    record(handle, std::move(sent));
}

void FakeMidiBackend::dropSilently() {
    std::lock_guard lock(mMutex);
    mDropped = true;
}

bool FakeMidiBackend::reconnectIfDropped() {
    std::lock_guard lock(mMutex);
    // Reading the flag also clears it, so a drop is reported once, and several drops before a
    // check count as one.
    return std::exchange(mDropped, false);
}

} // namespace platform::midi
