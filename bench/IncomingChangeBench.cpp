// An incoming value change, from the bytes the application sends to the engine's setter: one
// "int32_value_change_request" decoded from its compact encoding and executed by a client, beside the two anchors
// that bound it: decoding alone, and the attribute definition's set-from-peer called directly.

#include "base/core/MemoryStreams.h"
#include "base/core/Types.h"
#include "schema/solvane_protocol/Int32ValueChangeRequestBase.h"
#include "solvane/lib/client-server/Client.h"
#include "solvane/lib/client-server/ProtocolModel.h"
#include "solvane/lib/client-server/ServerConnection.h"
#include "solvane/lib/client-server/ValueChangeRequests.h"
#include "solvane/lib/client-server/test/fixtures/Dock.h"
#include "solvane/lib/core/CompactBinaryObjectInput.h"
#include "solvane/lib/core/CoreModuleDefinition.h"
#include "solvane/lib/core/ObjectReader.h"
#include "solvane/lib/core/ObjectWriter.h"
#include "solvane/lib/core/ReadOptions.h"
#include "solvane/lib/core/WriteOptions.h"

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <vector>

namespace {

using namespace solvane;
using base::core::int32;
using base::core::SmartPtr;

/// A connection that is never used: the client is not started.
class NoConnection : public client::ServerConnection {
public:
    io::ObjectInput& getObjectInput() override { throw std::logic_error("not connected"); }
    io::ObjectOutput& getObjectOutput() override { throw std::logic_error("not connected"); }
    void close() override {}
};

/// A client whose document is one dock, found under its id without an object manager.
class BenchClient : public client::Client {
public:
    explicit BenchClient(client::peertest::Dock* dock)
        : Client(new NoConnection(), base::core::String(), base::core::String(), &client::peertest::peerTestModel()),
          mDock(dock) {}
    core::ModelObject* getObjectById(int32 id) override { return id == mDock->getObjectId() ? mDock : nullptr; }

private:
    client::peertest::Dock* mDock;
};

/// The dock, its client and the encoded request that sets its size.
struct Fixture {
    Fixture() {
        client::peertest::peerTestModel();
        protocol::ProtocolModel::instance();
        dock = new client::peertest::Dock();
        dock->bindRelationships();
        dock->setObjectId(1);
        client = new BenchClient(dock.get());
        SmartPtr<protocol::Int32ValueChangeRequest> request =
            protocol::makeValueChangeRequest<protocol::Int32ValueChangeRequest>(1, 2, 7);
        core::writeObjectToBuffer(request.get(), bytes, core::messageWriteOptions());
    }

    SmartPtr<client::peertest::Dock> dock;
    SmartPtr<BenchClient> client;
    std::vector<base::core::uint8> bytes;
};

const core::ClassDefinition& messageClass() {
    return *protocol::ProtocolModel::instance().getCoreModule()->getObjectClass();
}

/// From the bytes to the setter: decode the message, then execute it as the model thread does.
void incomingInt32Change(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state) {
        SmartPtr<core::ModelObject> message;
        core::readObjectFromData(messageClass(), message, fixture.bytes, core::messageReadOptions());
        fixture.client->processResponse(message.get());
    }
    if (fixture.dock->getSize() != 7)
        state.SkipWithError("the change was not applied");
    state.SetLabel("decode and apply");
}
BENCHMARK(incomingInt32Change);

/// From the bytes to the setter as the client reads them: one reader kept over the connection's stream (here a
/// stream over many copies of the message, renewed when it runs out), each message decoded and executed.
void incomingInt32ChangeThroughTheClientsReader(benchmark::State& state) {
    Fixture fixture;
    constexpr int kCopies = 4096;
    std::vector<base::core::uint8> stream;
    for (int i = 0; i < kCopies; ++i)
        stream.insert(stream.end(), fixture.bytes.begin(), fixture.bytes.end());
    auto openReader = [&] {
        return SmartPtr<core::CompactBinaryObjectInput>(new core::CompactBinaryObjectInput(
            new base::core::VectorInputStream(&stream), &protocol::ProtocolModel::instance(),
            &core::messageReadOptions()));
    };
    SmartPtr<core::CompactBinaryObjectInput> input = openReader();
    int left = kCopies;
    for (auto _ : state) {
        if (left-- == 0) {
            state.PauseTiming();
            input = openReader();
            left = kCopies - 1;
            state.ResumeTiming();
        }
        SmartPtr<core::ModelObject> message;
        core::readObject(messageClass(), message, *input, core::messageReadOptions());
        fixture.client->processResponse(message.get());
    }
    if (fixture.dock->getSize() != 7)
        state.SkipWithError("the change was not applied");
    state.SetLabel("decode and apply, the client's reader");
}
BENCHMARK(incomingInt32ChangeThroughTheClientsReader);

/// Executing a decoded request: dispatch on its class, the object and attribute lookups, the setter.
void applyInt32Change(benchmark::State& state) {
    Fixture fixture;
    SmartPtr<core::ModelObject> message;
    core::readObjectFromData(messageClass(), message, fixture.bytes, core::messageReadOptions());
    for (auto _ : state)
        fixture.client->processResponse(message.get());
    state.SetLabel("apply only");
}
BENCHMARK(applyInt32Change);

/// Anchor: decoding the message alone.
void decodeInt32Change(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state) {
        SmartPtr<core::ModelObject> message;
        core::readObjectFromData(messageClass(), message, fixture.bytes, core::messageReadOptions());
        benchmark::DoNotOptimize(message.get());
    }
    state.SetLabel("anchor: decode only");
}
BENCHMARK(decodeInt32Change);

/// Anchor: the attribute definition's set-from-peer on the object, the floor of any apply.
void setterThroughDefinition(benchmark::State& state) {
    Fixture fixture;
    const auto* definition = client::peertest::Dock::getStaticClassDefinition()->getSizeDefinition();
    int32 value = 0;
    for (auto _ : state)
        definition->setFromPeer(fixture.dock.get(), ++value & 7);
    state.SetLabel("anchor: setter through the definition");
}
BENCHMARK(setterThroughDefinition);

} // namespace
