#pragma once

// The metadata service of OstrelPluginHost: reads commands from the application's connection and answers each on
// the same connection. Plug-in modules are loaded and described on the host's main thread; preset-description
// libraries are loaded and preset files parsed on this thread.
//
// Aims
// - One reply is written whole: both threads take the reply lock around every reply, so a reply of the main
//   thread never interleaves with one of this thread.
// - A broken connection ends the process with exit code 1 after one line on standard error, whether it shows up
//   while reading a command here or while writing a reply on either thread.
//
// Notes
// - Libraries loaded for commands 2 and 3 are cached by their exact path and never unloaded.

#include "base/core/InputStream.h"
#include "base/core/Mutex.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/Thread.h"
#include "pluginhost/lib/PluginHost.h"
#include "pluginhost/lib/appd/APPDDynamicLibrary.h"

#include <memory>
#include <utility>
#include <vector>

namespace engine {

class PluginException;

/// The service's reader thread.
class PluginMetadataCommandThread : public base::core::Thread {
public:
    /// Command bytes.
    enum Command : uint8 { kPluginMetadata = 1, kAPPDDescription = 2, kPresetMetadata = 3, kFinish = 4 };
    /// Reply codes.
    enum Reply : uint8 { kSuccess = 0, kFailure = 1, kDevice = 2, kEnd = 3, kDeviceFailure = 4 };

    /// Serves `input` and `output` (the connection's big-endian streams) for `host`, loading modules through
    /// `formats` (both borrowed).
    PluginMetadataCommandThread(PluginHost& host, PluginFormatTable& formats,
                                base::core::SmartPtr<base::core::InputStream> input,
                                base::core::SmartPtr<base::core::OutputStream> output);

    void run() override;

    /// Command 1 (main thread): the devices of the module and the preset description it registers.
    void sendPluginMetadata(PluginApi& api, const base::core::String& path);
    /// Command 2: the description of the library at `libraryPath`.
    void sendAPPDDescription(const base::core::String& libraryPath);
    /// Command 3: the events of one preset file parsed by the library's file type `fileTypeId`.
    void sendPresetMetadata(const base::core::String& presetPath, const base::core::String& libraryPath,
                            const base::core::String& fileTypeId);

private:
    struct LoadedAPPDLibrary {
        base::core::String mPath;
        std::unique_ptr<APPDDynamicLibrary> mLibrary;
    };

    /// The cached library of exactly this path, loading it on first use; a failed load propagates, uncached.
    APPDDynamicLibrary& getOrLoadAPPDLibrary(const base::core::String& path);
    /// The library of getOrLoadAPPDLibrary, or null after answering the failure to load it.
    APPDDynamicLibrary* libraryOrFailureReply(const base::core::String& path);
    /// Logs `message` and answers 1, 0, message.
    void sendError(const base::core::String& message);
    /// Logs the message and answers 1, the exception's code, message.
    void sendPluginError(const PluginException& failure);
    /// Runs one reply under the reply lock; a failed write logs and ends the process with 1.
    template <typename Work>
    void reply(Work&& work);

    PluginHost& mHost;
    PluginFormatTable& mFormats;
    base::core::SmartPtr<base::core::InputStream> mInput;
    base::core::SmartPtr<base::core::OutputStream> mOutput;
    base::core::Mutex mReplyLock;
    std::vector<LoadedAPPDLibrary> mLoadedLibraries;
};

/// The metadata action after its argument check: connects to the service and serves it; the exit code.
int runMetadataService(PluginFormatTable& formats, int32 port, int32 serviceId, int32 clientId);

} // namespace engine
