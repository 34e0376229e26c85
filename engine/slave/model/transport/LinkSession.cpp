/*
 * Wraps one Ableton Link instance whose time source can be frozen at a given value. The enable
 * calls go straight to the instance, while beatAtTime and tempo each capture a fresh
 * application-side state. blockStep works on the audio-side state instead: it captures, applies
 * the request, commits, then reads its answers. clockMicros serves both Link and
 * setTempoWithoutPeers, and after pinClock it stands still until unpinClock.
 */
#include "engine/slave/model/transport/LinkSession.h"

#include "base/core/Clock.h"

#ifndef LINK_PLATFORM_LINUX
// Link's headers pick their platform code by this macro, so it has to be defined before the
// include below.
#define LINK_PLATFORM_LINUX 1
#endif
#include <ableton/Link.hpp>

#include <atomic>
#include <chrono>

namespace vnl::core {

namespace {

std::atomic<bool> gClockPinned{false};
std::atomic<int64> gPinnedMicros{0};

/// The clock Link is instantiated with: stateless, so every copy Link keeps reads the same process-wide pin.
struct EngineLinkClock {
    std::chrono::microseconds micros() const { return std::chrono::microseconds(LinkSession::clockMicros()); }
};

std::chrono::microseconds at(int64 micros) {
    return std::chrono::microseconds(micros);
}

} // namespace

struct LinkSession::Instance {
    explicit Instance(double tempo) : mLink(tempo) {}
    ableton::BasicLink<EngineLinkClock> mLink;
};

LinkSession::LinkSession(double tempo) : mInstance(std::make_unique<Instance>(tempo)) {}

LinkSession::~LinkSession() {
    mInstance->mLink.enable(false);
}

int64 LinkSession::clockMicros() noexcept {
    // The flag is read before the value, the reverse of the order in pinClock, so a reader that
    // sees the flag set also sees a value stored for it.
    if (gClockPinned.load(std::memory_order_acquire))
        return gPinnedMicros.load(std::memory_order_acquire);
    return static_cast<int64>(base::core::getTimeNanos(false) / 1000);
}

void LinkSession::pinClock(int64 micros) noexcept {
    gPinnedMicros.store(micros, std::memory_order_release);
    gClockPinned.store(true, std::memory_order_release);
}

void LinkSession::unpinClock() noexcept {
    gClockPinned.store(false, std::memory_order_release);
}

void LinkSession::enable(bool enabled) {
    mInstance->mLink.enable(enabled);
}

void LinkSession::enableStartStopSync(bool enabled) {
    mInstance->mLink.enableStartStopSync(enabled);
}

void LinkSession::setTempoWithoutPeers(double tempo) {
    ableton::BasicLink<EngineLinkClock>& link = mInstance->mLink;
    // With peers connected the tempo is left alone, since a commit here would change it for all of
    // them.
    if (link.numPeers() != 0)
        return;
    auto state = link.captureAppSessionState();
    state.setTempo(tempo, at(clockMicros()));
    link.commitAppSessionState(state);
}

bool LinkSession::isEnabled() const {
    return mInstance->mLink.isEnabled();
}

int64 LinkSession::peerCount() const {
    return static_cast<int64>(mInstance->mLink.numPeers());
}

LinkBlockResult LinkSession::blockStep(const LinkBlockRequest& request) noexcept {
    ableton::BasicLink<EngineLinkClock>& link = mInstance->mLink;
    auto state = link.captureAudioSessionState();
    const auto output = at(request.mOutputMicros);
    if (request.mRequestStart) {
        if (request.mSetPlaying)
            state.setIsPlaying(true, output);
        // With peers Link keeps the shared phase, so beat 0 may come later than the output time:
        // at phase 3 of a quantum of 4, mBeatAtOutput reads -1.
        state.requestBeatAtTime(0.0, output, request.mQuantum);
    } else if (request.mSetStopped) {
        state.setIsPlaying(false, output);
    }
    if (request.mTempo > 0.0)
        state.setTempo(request.mTempo, output);
    link.commitAudioSessionState(state);
    LinkBlockResult result;
    // Read from the local state after the changes, so the result already reflects this block's
    // start, stop or tempo.
    result.mBeatAtOutput = state.beatAtTime(output, request.mQuantum);
    result.mBeatAtEnd = state.beatAtTime(at(request.mEndMicros), request.mQuantum);
    result.mTempo = state.tempo();
    result.mPlaying = state.isPlaying();
    return result;
}

double LinkSession::beatAtTime(int64 micros, double quantum) const {
    return mInstance->mLink.captureAppSessionState().beatAtTime(at(micros), quantum);
}

double LinkSession::tempo() const {
    return mInstance->mLink.captureAppSessionState().tempo();
}

} // namespace vnl::core
