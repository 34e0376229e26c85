#include "plugin-host/PluginMetadataCommandThread.h"

#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/ScopedLock.h"
#include "base/core/Socket.h"
#include "base/core/StringBuilder.h"
#include "pluginhost/lib/PluginException.h"
#include "pluginhost/lib/PluginMetadata.h"

#include <exception>

#include <unistd.h>

namespace engine {

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

void logOut(const String& line) { base::core::standardOutputStream().writeLine(line); }
void logErr(const String& line) { base::core::standardErrorStream().writeLine(line); }

[[noreturn]] void endProcess(int code) {
    base::core::standardOutputStream().flush();
    base::core::standardErrorStream().flush();
    ::_exit(code);
}

} // namespace

PluginMetadataCommandThread::PluginMetadataCommandThread(PluginHost& host, PluginFormatTable& formats,
                                                         SmartPtr<base::core::InputStream> input,
                                                         SmartPtr<base::core::OutputStream> output)
    : base::core::Thread(String("Unnamed thread")), mHost(host), mFormats(formats), mInput(std::move(input)),
      mOutput(std::move(output)) {}

template <typename Work>
void PluginMetadataCommandThread::reply(Work&& work) {
    base::core::ScopedLock lock(mReplyLock);
    try {
        work(*mOutput);
    } catch (const base::core::Exception& failure) {
        // The application is gone or the connection broke: nobody is left to serve.
        logErr(String(StringBuilder("PluginHost: Could not write metadata reply: ") << failure.getMessage()));
        endProcess(1);
    }
}

void PluginMetadataCommandThread::run() {
    base::core::InputStream& in = *mInput;
    try {
        for (bool serving = true; serving;) {
            const uint8 command = in.readByte();
            switch (command) {
            case kPluginMetadata: {
                const uint8 format = in.readByte();
                PluginApi& api = mFormats.get(format);
                const String path = in.readString();
                mHost.asyncExec([this, &api, path] { sendPluginMetadata(api, path); });
                break;
            }
            case kAPPDDescription:
                sendAPPDDescription(in.readString());
                break;
            case kPresetMetadata: {
                const String presetPath = in.readString();
                const String libraryPath = in.readString();
                const String fileTypeId = in.readString();
                sendPresetMetadata(presetPath, libraryPath, fileTypeId);
                break;
            }
            case kFinish:
                mHost.asyncExec([this] { mHost.quit(); });
                serving = false;
                break;
            default:
                logErr(String(StringBuilder("PluginHost: Unrecognized command ") << static_cast<int32>(command)));
                serving = false;
                break;
            }
        }
    } catch (const base::core::Exception& failure) {
        logErr(String(StringBuilder("Plugin host metadata command reader error: ") << failure.getMessage()));
        endProcess(1);
    } catch (const std::exception& failure) {
        logErr(String(std::string("Plugin host metadata command reader error: ") + failure.what()));
        endProcess(1);
    }
    logOut(String("PluginHost: Finished processing metadata commands"));
    mHost.asyncExec([this] { mHost.quit(); });
}

void PluginMetadataCommandThread::sendPluginMetadata(PluginApi& api, const String& path) {
    logOut(String(StringBuilder("PluginHost: Reading ") << api.name() << " plugin metadata for " << path));
    SmartPtr<Plugin> plugin;
    std::vector<String> ids;
    bool multiDevice = false;
    try {
        plugin = mHost.loadPlugin(api.formatNumber(), path);
        if (!plugin) {
            throw PluginException(String(StringBuilder("Could not load plug-in ") << path));
        }
        multiDevice = plugin->listSubPlugins(ids);
    } catch (const PluginException& failure) {
        sendPluginError(failure);
        return;
    } catch (const base::core::Exception& failure) {
        sendError(String(StringBuilder("PluginHost: Could not list devices in ") << path << ": "
                                                                                  << failure.getMessage()));
        return;
    }
    if (ids.empty() && !multiDevice) {
        // A format that names no devices describes the module itself, under the empty id.
        ids.emplace_back();
    }
    APPDDynamicLibrary description;
    try {
        description.attach(plugin->moduleHandle());
    } catch (const base::core::Exception&) {
        // Most modules describe no presets.
    }
    reply([&](base::core::OutputStream& out) {
        out.writeByte(kSuccess);
        out.writeBool(multiDevice);
        for (const String& id : ids) {
            SmartPtr<PluginMetadata> metadata;
            String message;
            try {
                metadata = plugin->createMetadata(id);
            } catch (const base::core::Exception& failure) {
                message = failure.getMessage();
            }
            if (metadata) {
                out.writeByte(kDevice);
                metadata->write(out);
            } else {
                if (message.isEmpty()) {
                    message = String("The device could not be described");
                }
                logErr(String(StringBuilder("PluginHost: Error getting plugin metadata for ") << id << ": "
                                                                                               << message));
                out.writeByte(kDeviceFailure);
                out.writeString(id);
                out.writeString(message);
            }
            out.flush();
        }
        out.writeByte(kEnd);
        out.flush();
        out.writeBool(description.isLoaded());
        if (description.isLoaded()) {
            logOut(String(StringBuilder("Detected APPD support in ") << path));
            description.write(out);
        }
        out.flush();
    });
}

void PluginMetadataCommandThread::sendAPPDDescription(const String& libraryPath) {
    APPDDynamicLibrary* library = libraryOrFailureReply(libraryPath);
    if (library == nullptr) {
        return;
    }
    reply([&](base::core::OutputStream& out) {
        out.writeByte(kSuccess);
        library->write(out);
        out.flush();
    });
}

void PluginMetadataCommandThread::sendPresetMetadata(const String& presetPath, const String& libraryPath,
                                                     const String& fileTypeId) {
    APPDDynamicLibrary* library = libraryOrFailureReply(libraryPath);
    if (library == nullptr) {
        return;
    }
    const APPDDynamicLibrary::FileType* type = library->findFileType(fileTypeId);
    if (type == nullptr) {
        sendError(String(StringBuilder("No preset file type found with id ") << fileTypeId << " in "
                                                                              << libraryPath));
        return;
    }
    // The parse writes as it goes; a failure of the parse itself (an undecodable contained preset) leaves the
    // reply unfinished and reaches the reader's rule, which ends the process.
    std::exception_ptr parseFailure;
    reply([&](base::core::OutputStream& out) {
        out.writeByte(kSuccess);
        try {
            type->sendMetadata(presetPath, out);
        } catch (const base::core::IOException&) {
            parseFailure = std::current_exception();
            return;
        }
        out.flush();
    });
    if (parseFailure) {
        std::rethrow_exception(parseFailure);
    }
}

APPDDynamicLibrary* PluginMetadataCommandThread::libraryOrFailureReply(const String& path) {
    try {
        return &getOrLoadAPPDLibrary(path);
    } catch (const base::core::Exception& failure) {
        sendError(String(StringBuilder("Could not open APPD library ") << path << ": " << failure.getMessage()));
        return nullptr;
    }
}

APPDDynamicLibrary& PluginMetadataCommandThread::getOrLoadAPPDLibrary(const String& path) {
    for (const LoadedAPPDLibrary& loaded : mLoadedLibraries) {
        if (loaded.mPath.equals(path)) {
            return *loaded.mLibrary;
        }
    }
    auto library = std::make_unique<APPDDynamicLibrary>();
    library->load(path);
    mLoadedLibraries.push_back(LoadedAPPDLibrary{path, std::move(library)});
    return *mLoadedLibraries.back().mLibrary;
}

void PluginMetadataCommandThread::sendError(const String& message) {
    logErr(message);
    reply([&](base::core::OutputStream& out) {
        out.writeByte(kFailure);
        out.writeInt32(0);
        out.writeString(message);
        out.flush();
    });
}

void PluginMetadataCommandThread::sendPluginError(const PluginException& failure) {
    logErr(failure.getMessage());
    reply([&](base::core::OutputStream& out) {
        out.writeByte(kFailure);
        out.writeInt32(failure.kind());
        out.writeString(failure.getMessage());
        out.flush();
    });
}

int runMetadataService(PluginFormatTable& formats, int32 port, int32 serviceId, int32 clientId) {
    logOut(String(StringBuilder("PluginHost: Connecting to metadata service with id ")
                  << serviceId << " on port " << port << " using id " << clientId));
    SmartPtr<base::core::Socket> socket;
    try {
        socket = base::core::Socket::openLocal(port);
    } catch (const base::core::Exception& failure) {
        logErr(String(StringBuilder("PluginHost: Could not open port ")
                      << port << " to medatadata service: " << failure.getMessage()));
        return 1;
    }
    try {
        socket->connectToService(serviceId);
        socket->getOutputStream()->writeInt32(clientId);
        socket->getOutputStream()->flush();
    } catch (const base::core::Exception& failure) {
        logErr(String(StringBuilder("PluginHost: Could not connect to metadata service: ") << failure.getMessage()));
        return 1;
    }
    logOut(String("PluginHost: Metadata connection established"));
    SmartPtr<PluginHost> host(new PluginHost(true, formats));
    host->setSampleRateAndBlockSize(44100, 256);
    host->setAudioDevice(0, String("Dummy"), String("Dummy"));
    SmartPtr<PluginMetadataCommandThread> thread(
        new PluginMetadataCommandThread(*host, formats, socket->getInputStream(), socket->getOutputStream()));
    thread->start();
    PluginHost::runMessageLoop();
    logOut(String("PluginHost: Metadata main thread shutdown"));
    thread->join();
    thread = SmartPtr<PluginMetadataCommandThread>();
    host = SmartPtr<PluginHost>();
    socket->close();
    return 0;
}

} // namespace engine
