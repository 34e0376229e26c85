// libFuzzer target of what an engine sends a host process for its audio: the worker-pipe commands and the
// records of the plug-in audio memory slot they name. Input: one byte n, n bytes of commands as the pipe carries
// them, then the records image of slot 1 (the three counts, the transport block, input events, parameter
// changes, each filled in that order as far as the input reaches). The commands run on a test-format instance
// (id 1) and a VST 2 instance (id 2); any input must be refused or processed, never read or write outside the
// slot, and every count the engine reads back must lie inside its records.

#include "base/core/Exception.h"
#include "base/core/MemoryStreams.h"
#include "plugin-host/RemotePluginAudioThread.h"
#include "pluginhost/lib/LocalPluginAudioContext.h"
#include "pluginhost/lib/PluginAudioMemory.h"
#include "pluginhost/lib/PluginHostProxyHandler.h"
#include "pluginhost/lib/PluginIOState.h"
#include "pluginhost/lib/vst2/Vst2PluginApi.h"
#include "testing/plugin-format/TestPluginFormat.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

using namespace engine;
using base::core::SmartPtr;
using base::core::String;

constexpr int32 kSlot = 1;
constexpr std::size_t kEventBytes = 32 * sizeof(PluginAudioEvent);
constexpr std::size_t kChangeBytes = 64 * sizeof(PluginParameterChange);

/// A handler that drops what instances report and gives them audio contexts bound to slots, as a host process.
class QuietHandler : public PluginHostProxyHandler {
public:
    explicit QuietHandler(PluginHost& host) : mHost(host) {}
    void sendReply(PluginHostRequest&, const SmartPtr<PluginHostReply>&) override {}
    void sendVoidReply(PluginHostRequest&) override {}
    void sendError(PluginHostRequest&, const String&) override {}
    void sendNotifications(const SmartPtr<PluginNotifications>&) override {}
    void shutdown() override {}
    SmartPtr<PluginAudioContext> createAudioContext(PluginInstance& instance, PluginIOState& state) override {
        return SmartPtr<PluginAudioContext>(new LocalPluginAudioContext(instance, state, mHost.blockSize()));
    }

private:
    PluginHost& mHost;
};

struct Host {
    PluginFormatTable formats;
    PluginHost host{false, formats};
    QuietHandler handler{host};

    Host() {
        formats.add(Vst2PluginApi::instance());
        formats.add(TestPluginApi::instance());
        host.setSampleRateAndBlockSize(48000, 64);
        initPluginAudioMemory(pluginAudioMemoryName(::getpid()), 2, true);
        std::atexit(releasePluginAudioMemory); // the section's name goes at the end of the run
        create(1, TestPluginApi::kFormatNumber, "GainPlugin");
        create(2, Vst2PluginApi::instance().formatNumber(), "GainVst2Plugin");
    }
    void create(int32 id, int32 format, const char* plugin) {
        const SmartPtr<PluginInstance> instance = host.createPluginInstance(
            id, format, String(std::string(TEST_PLUGIN_DIR) + "/" + plugin + ".so"), String());
        instance->suppressNotifications();
        instance->activate();
        instance->finishCreation(handler);
        instance->resumeNotifications();
        instance->startNotifying();
    }
};

Host& theHost() {
    static Host* host = new Host(); // lives as long as the process: the section goes with it
    return *host;
}

/// Copies as much of `from` as fits into `size` bytes at `to`, advancing `from`.
void fill(std::uint8_t* to, std::size_t size, const std::uint8_t*& from, const std::uint8_t* end) {
    const std::size_t count = std::min(size, static_cast<std::size_t>(end - from));
    std::memcpy(to, from, count);
    from += count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    Host& host = theHost();
    const std::uint8_t* end = data + size;
    const std::size_t commandBytes = std::min<std::size_t>(data[0], size - 1);
    const std::uint8_t* records = data + 1 + commandBytes;

    std::uint8_t* slot = pluginAudioSlots().slot(kSlot);
    std::memset(slot + slot_layout::kInputEvents, 0, kEventBytes);
    std::memset(slot + slot_layout::kParameterChanges, 0, kChangeBytes);
    std::memset(slot + slot_layout::kInputEventCount, 0, kPluginAudioSlotBytes - slot_layout::kInputEventCount);
    fill(slot + slot_layout::kInputEventCount, kPluginAudioSlotBytes - slot_layout::kInputEventCount, records, end);
    fill(slot + slot_layout::kInputEvents, kEventBytes, records, end);
    fill(slot + slot_layout::kParameterChanges, kChangeBytes, records, end);

    base::core::MemoryInputStream in(data + 1, commandBytes);
    try {
        while (!in.isAtEnd()) {
            const protocol::WorkerCommand command = protocol::WorkerCommand::readAfterKind(in.readByte(), in);
            if (command.mKind == protocol::kWorkerClose) {
                break;
            }
            if (command.mKind > protocol::kWorkerProcess) {
                continue; // an unknown command byte, ignored as the audio thread ignores it
            }
            RemotePluginAudioThread::execute(host.host, command);
            for (int32 id : {1, 2}) {
                const PluginAudioContext& context = *host.host.getPluginInstance(id)->ioState()->mAudioContext;
                if (context.outputEventCount() < 0 ||
                    context.outputEventCount() > PluginNativeAudioContext::kMaxEvents) {
                    std::abort();
                }
            }
        }
    } catch (const base::core::EOSException&) {
        // a command cut short: the pipe would wait for the rest
    }
    // Every instance stopped again, so that inputs do not depend on each other.
    for (int32 id : {1, 2}) {
        RemotePluginAudioThread::execute(host.host, {protocol::kWorkerStop, kSlot, id});
    }
    return 0;
}
