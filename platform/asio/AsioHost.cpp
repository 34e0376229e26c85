/*
 * Keeps the one current driver of the process and passes the host calls on to it. All functions
 * work on one shared HostState: the driver list, the index of the current entry and the loaded
 * libraries. asioInstantiateDriver loads the library named by a list entry, has its entry point
 * make the driver object and records the index last; the forwarding functions then reach that
 * object through current(). The order of calls is therefore instantiate, asioInit, then the rest.
 * Nothing here takes a lock, so calls must not overlap.
 */
#include "platform/asio/AsioHost.h"

#include "base/core/DynamicLibrary.h"
#include "base/core/Exception.h"
#include "base/core/SmartPtr.h"

#include <cstring>
#include <map>
#include <memory>

namespace platform::asio {

namespace {

struct HostState {
    std::unique_ptr<AsioDriverList> mList;
    // An index into mList, so it must go back to -1 before the list is replaced; otherwise it
    // would point into a different list.
    int32 mCurrent = -1;
    /// Loaded driver libraries by path; never unloaded.
    std::map<std::string, base::core::SmartPtr<base::core::DynamicLibrary>> mLibraries;
};

HostState& state() {
    static HostState instance;
    return instance;
}

AsioDriver* current() {
    HostState& host = state();
    if (host.mList == nullptr || host.mCurrent < 0)
        return nullptr;
    return host.mList->at(host.mCurrent).mDriver;
}

// Loads a library once per path and looks the symbol up on each call. A library enters the map
// only after its load succeeded, so a failed path is tried again next time.
AsioCreateDriverFunction entryPoint(const std::string& path) {
    HostState& host = state();
    auto found = host.mLibraries.find(path);
    if (found == host.mLibraries.end()) {
        base::core::SmartPtr<base::core::DynamicLibrary> library = new base::core::DynamicLibrary();
        try {
            library->load(base::core::String(path));
        } catch (const base::core::Exception&) {
            return nullptr;
        }
        found = host.mLibraries.emplace(path, library).first;
    }
    return reinterpret_cast<AsioCreateDriverFunction>(found->second->findSymbol(kCreateDriverEntry));
}

} // namespace

AsioDriverList& asioDriverList() {
    HostState& host = state();
    if (host.mList == nullptr)
        host.mList = std::make_unique<AsioDriverList>(AsioDriverList::readRegistry());
    return *host.mList;
}

// The drivers are released while their entries still exist, since the list holds the pointers to
// them. The old list is destroyed at the end, so references taken from asioDriverList() and
// indices into it must be fetched again.
void asioReloadDriverList() {
    HostState& host = state();
    if (host.mList != nullptr) {
        asioRemoveCurrentDriver();
        for (int32 i = 0; i < host.mList->size(); ++i) {
            AsioDriverEntry& entry = host.mList->at(i);
            if (entry.mDriver != nullptr)
                entry.mDriver->release();
            entry.mDriver = nullptr;
        }
    }
    host.mList = std::make_unique<AsioDriverList>(AsioDriverList::readRegistry());
}

int32 asioCurrentDriverIndex() {
    return state().mCurrent;
}

AsioDriver* asioCurrentDriver() {
    return current();
}

// The previous driver goes first, so a refused index also leaves nothing current, and asking for
// the index that is already current makes a new object.
bool asioInstantiateDriver(int32 index) {
    asioRemoveCurrentDriver();
    AsioDriverList& list = asioDriverList();
    if (index < 0 || index >= list.size())
        return false;
    AsioDriverEntry& entry = list.at(index);
    if (entry.mDriver == nullptr) {
        AsioCreateDriverFunction create = entryPoint(entry.mLibraryPath.toStdString());
        if (create == nullptr)
            return false;
        entry.mDriver = create(entry.mIdentifier.toStdString().c_str());
        if (entry.mDriver == nullptr)
            return false;
    }
    state().mCurrent = index;
    return true;
}

void asioRemoveCurrentDriver() {
    HostState& host = state();
    if (host.mList != nullptr && host.mCurrent >= 0) {
        AsioDriverEntry& entry = host.mList->at(host.mCurrent);
        if (entry.mDriver != nullptr)
            entry.mDriver->release();
        entry.mDriver = nullptr;
    }
    host.mCurrent = -1;
}

AsioError asioInit(AsioDriverInfo& info) {
    AsioDriver* driver = current();
    if (driver == nullptr)
        return ASE_NotPresent;
    if (!driver->init(info.mSysRef)) {
        // The reason has to be read before the removal below, which releases the driver object.
        driver->getErrorMessage(info.mErrorMessage);
        info.mErrorMessage[kAsioErrorMessageLength - 1] = 0;
        asioRemoveCurrentDriver();
        return ASE_NotPresent;
    }
    driver->getDriverName(info.mName);
    // The last byte is forced to zero, so a driver that fills all 32 bytes still leaves a
    // terminated text of 31 characters.
    info.mName[kAsioNameLength - 1] = 0;
    info.mDriverVersion = driver->getDriverVersion();
    info.mErrorMessage[0] = 0;
    return ASE_OK;
}

AsioError asioExit() {
    asioRemoveCurrentDriver();
    return ASE_OK;
}

// Declares a local and returns, so it must be the whole body of a function.
#define ASIO_FORWARD(call)                                                                                             \
    AsioDriver* driver = current();                                                                                    \
    return driver == nullptr ? ASE_NotPresent : driver->call

AsioError asioStart() { ASIO_FORWARD(start()); }
AsioError asioStop() { ASIO_FORWARD(stop()); }
AsioError asioGetChannels(int32& inputs, int32& outputs) { ASIO_FORWARD(getChannels(inputs, outputs)); }
AsioError asioGetLatencies(int32& input, int32& output) { ASIO_FORWARD(getLatencies(input, output)); }
AsioError asioGetBufferSize(int32& minimum, int32& maximum, int32& preferred, int32& granularity) {
    ASIO_FORWARD(getBufferSize(minimum, maximum, preferred, granularity));
}
AsioError asioCanSampleRate(double rate) { ASIO_FORWARD(canSampleRate(rate)); }
AsioError asioGetSampleRate(double& rate) { ASIO_FORWARD(getSampleRate(rate)); }
AsioError asioSetSampleRate(double rate) { ASIO_FORWARD(setSampleRate(rate)); }
AsioError asioGetClockSources(AsioClockSource* sources, int32& count) { ASIO_FORWARD(getClockSources(sources, count)); }
AsioError asioGetSamplePosition(int64& position, int64& timeStampNanos) {
    ASIO_FORWARD(getSamplePosition(position, timeStampNanos));
}
AsioError asioGetChannelInfo(AsioChannelInfo& info) { ASIO_FORWARD(getChannelInfo(info)); }
AsioError asioCreateBuffers(AsioBufferInfo* infos, int32 count, int32 bufferSize, const AsioCallbacks* callbacks) {
    ASIO_FORWARD(createBuffers(infos, count, bufferSize, callbacks));
}
AsioError asioDisposeBuffers() { ASIO_FORWARD(disposeBuffers()); }
AsioError asioControlPanel() { ASIO_FORWARD(controlPanel()); }
AsioError asioOutputReady() { ASIO_FORWARD(outputReady()); }

#undef ASIO_FORWARD

std::string asioCurrentDriverName() {
    AsioDriver* driver = current();
    if (driver == nullptr)
        return {};
    char name[kAsioNameLength] = {};
    driver->getDriverName(name);
    name[kAsioNameLength - 1] = 0;
    return name;
}

} // namespace platform::asio
