#include "engine/slave/midi/MidiProvider.h"

namespace engine {

namespace {

std::atomic<bool> gHardwareChanged{false};

class ProviderBlockSignals final : public MidiBlockSignals {
public:
    void wakeSender() noexcept override { MidiProvider::senderWake().tryRelease(1); }
    void wakeClient() noexcept override { MidiProvider::writerWake().tryRelease(1); }
};

} // namespace

MidiProvider::MidiProvider(base::core::Socket* socket) : mSocket(socket) {}

MidiProvider::~MidiProvider() {
    stop();
}

void MidiProvider::start() {
    if (mThread != nullptr)
        return;
    mThread = new base::core::LambdaThread([this] { run(); }, "MIDI Client", 2);
    mThread->start();
}

void MidiProvider::stop() {
    mStopRequested = true;
    if (mThread != nullptr) {
        clientWake().tryRelease(1);
        mThread->join();
        mThread = nullptr;
    }
    if (mSocket != nullptr) {
        mSocket->close();
        mSocket = nullptr;
    }
}

void MidiProvider::run() {
    while (!mStopRequested.load())
        clientWake().tryAcquire(0.1);
}

void MidiProvider::wakeSenderAndWriter() {
    senderWake().tryRelease(1);
    writerWake().tryRelease(1);
}

MidiBlockSignals& MidiProvider::blockSignals() {
    static ProviderBlockSignals signals;
    return signals;
}

void MidiProvider::setHardwareChanged() {
    gHardwareChanged = true;
}

bool MidiProvider::takeHardwareChanged() {
    return gHardwareChanged.exchange(false);
}

base::core::Semaphore& MidiProvider::senderWake() {
    static base::core::Semaphore semaphore;
    return semaphore;
}

base::core::Semaphore& MidiProvider::writerWake() {
    static base::core::Semaphore semaphore;
    return semaphore;
}

base::core::Semaphore& MidiProvider::clientWake() {
    static base::core::Semaphore semaphore;
    return semaphore;
}

} // namespace engine
