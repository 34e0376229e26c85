// libFuzzer target of the VST 3 preset reader: the first byte picks the answer the stand-in component and
// controller give to a state (accepted, refused, not implemented), the rest is the file. Any bytes are loaded or
// refused, never read outside the file; a file that loaded with accepting stand-ins saves and loads again to the
// same states.

#include "pluginhost/lib/vst3/Vst3MemoryStream.h"
#include "pluginhost/lib/vst3/Vst3Object.h"
#include "pluginhost/lib/vst3/Vst3PresetFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace vst3;
using Bytes = std::vector<std::uint8_t>;

/// Reads a whole state stream as a plug-in does: in small pieces until the end.
Bytes readState(IBStream* state) {
    Bytes bytes;
    // The buffer is kept small on purpose of the loop: a state of 130 bytes arrives as pieces of
    // at most 61 bytes, so the stream's position has to carry over correctly from one read to the
    // next.
    std::uint8_t piece[61];
    for (;;) {
        int32 read = 0;
        // A failed read ends the loop like the end of the stream does, and the caller gets what
        // was gathered so far. Since `read` starts at 0 in each round, a stream that leaves it
        // unset also ends the loop.
        if (state->read(piece, sizeof piece, &read) != kResultOk || read <= 0) {
            return bytes;
        }
        bytes.insert(bytes.end(), piece, piece + read);
    }
}

// Succeeds only when the stream both reports success and took the whole state, so a short write
// comes back as kResultFalse. An empty state asks for a write of 0 bytes and passes if the stream
// accepts that.
tresult writeState(IBStream* state, Bytes& bytes) {
    int32 written = 0;
    return state->write(bytes.data(), static_cast<int32>(bytes.size()), &written) == kResultOk &&
                   written == static_cast<int32>(bytes.size())
               ? kResultOk
               : kResultFalse;
}

// Stands in for a plug-in's processing half: it has no buses and keeps the last state it was
// given, which getState hands back unchanged. That makes the bytes delivered by a load directly
// comparable after a save.
class FakeComponent : public engine::Vst3Object<IComponent, IComponent_iid> {
public:
    explicit FakeComponent(tresult answer) : mAnswer(answer) {}
    tresult initialize(FUnknown*) override { return kResultOk; }
    tresult terminate() override { return kResultOk; }
    tresult getControllerClassId(TUID) override { return kNotImplemented; }
    tresult setIoMode(int32) override { return kResultOk; }
    int32 getBusCount(MediaType, BusDirection) override { return 0; }
    tresult getBusInfo(MediaType, BusDirection, int32, BusInfo&) override { return kInvalidArgument; }
    tresult getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
    tresult activateBus(MediaType, BusDirection, int32, TBool) override { return kResultOk; }
    tresult setActive(TBool) override { return kResultOk; }
    tresult setState(IBStream* state) override {
        // The state is read to its end before the answer is given, so the stream is exercised even
        // when the answer is a refusal.
        mState = readState(state);
        return mAnswer;
    }
    tresult getState(IBStream* state) override { return writeState(state, mState); }

    // Public so that the fuzz target can compare it with the controller's copy and with a second
    // component.
    Bytes mState;

private:
    tresult mAnswer;
};

// Stands in for the plug-in's editing half, with no parameters and no view. It records the
// component's state and its own state separately, because a preset load can deliver both, and
// getState returns only its own.
class FakeController : public engine::Vst3Object<IEditController, IEditController_iid> {
public:
    explicit FakeController(tresult answer) : mAnswer(answer) {}
    tresult initialize(FUnknown*) override { return kResultOk; }
    tresult terminate() override { return kResultOk; }
    tresult setComponentState(IBStream* state) override {
        mComponentState = readState(state);
        return mAnswer;
    }
    tresult setState(IBStream* state) override {
        mState = readState(state);
        return mAnswer;
    }
    tresult getState(IBStream* state) override { return writeState(state, mState); }
    int32 getParameterCount() override { return 0; }
    tresult getParameterInfo(int32, ParameterInfo&) override { return kInvalidArgument; }
    tresult getParamStringByValue(ParamID, ParamValue, String128) override { return kInvalidArgument; }
    tresult getParamValueByString(ParamID, TChar*, ParamValue&) override { return kInvalidArgument; }
    ParamValue normalizedParamToPlain(ParamID, ParamValue value) override { return value; }
    ParamValue plainParamToNormalized(ParamID, ParamValue value) override { return value; }
    ParamValue getParamNormalized(ParamID) override { return 0.0; }
    tresult setParamNormalized(ParamID, ParamValue) override { return kResultOk; }
    tresult setComponentHandler(IComponentHandler*) override { return kResultOk; }
    IPlugView* createView(FIDString) override { return nullptr; }

    // What setComponentState received; it must equal the component's mState after an accepted
    // load.
    Bytes mComponentState;
    Bytes mState;

private:
    tresult mAnswer;
};

/// The class the file must name: the one the seeds are written for.
constexpr char kClassId[16] = {'f', 'u', 'z', 'z', '-', 'p', 'r', 'e', 's', 'e', 't', '-', 'c', 'l', 'a', 's'};

} // namespace

// Loads the file once with the chosen answer. Only when everything was accepted does it go on to
// save the result and load that into a fresh pair of objects; with a refusing answer the load
// itself is the whole test.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static constexpr tresult kAnswers[] = {kResultOk, kResultFalse, kNotImplemented};
    // The remainder keeps the index within the three answers for each byte value: 7 gives 7 % 3 =
    // 1, so kResultFalse. An input of one byte leaves an empty file.
    const tresult answer = kAnswers[data[0] % 3];
    const Bytes file(data + 1, data + size);
    // These objects are reference counted, so they are given up with release() below rather than
    // deleted.
    auto* stream = new engine::Vst3MemoryStream(file.data(), file.size());
    auto* component = new FakeComponent(answer);
    auto* controller = new FakeController(answer);
    const bool loaded = engine::Vst3PresetFile::loadPreset(stream, kClassId, component, controller);
    if (loaded && answer == kResultOk) {
        // The component's state reaches the controller too.
        if (controller->mComponentState != component->mState) {
            std::abort();
        }
        auto* saved = new engine::Vst3MemoryStream();
        if (!engine::Vst3PresetFile::savePreset(saved, kClassId, component, controller)) {
            std::abort();
        }
        // Fresh objects start with empty states, so equal bytes below can only have come out of
        // the saved stream.
        auto* again = new FakeComponent(kResultOk);
        auto* againController = new FakeController(kResultOk);
        if (!engine::Vst3PresetFile::loadPreset(saved, kClassId, again, againController) ||
            again->mState != component->mState || againController->mState != controller->mState) {
            std::abort();
        }
        again->release();
        againController->release();
        saved->release();
    }
    controller->release();
    component->release();
    stream->release();
    return 0;
}
