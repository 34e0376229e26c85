#include "launcher/CommandChannel.h"

#include "launcher/LauncherError.h"

#include "base/core/Exception.h"
#include "base/core/InputStream.h"
#include "base/core/LocalFileSystem.h"
#include "base/core/Log.h"
#include "base/core/Path.h"
#include "base/core/Socket.h"
#include "base/core/StringBuilder.h"

namespace launcher {

using namespace base::core;

int32 readServerPort(const String& productFolder) {
    const Path file = LocalFileSystem::fromNativePath(productFolder) / Path(String("server-port"));
    SmartPtr<InputStream> stream = LocalFileSystem::instance().createInputStream(file);
    int32 port = 0;
    try {
        port = stream->readInt32BigEndian();
    } catch (...) {
        stream->close();
        throw;
    }
    stream->close();
    if (port < 1 || port > 65535) {
        throw IOException(StringBuilder("The server-port file names no TCP port: ") << port);
    }
    return port;
}

void sendBringToFrontCommand(OutputStream& stream) {
    try {
        stream.writeLine("bring-to-front");
        stream.flush();
    } catch (const IOException&) {
        reportLauncherError(String("Error asking Ostrel Suite to bring it's window to the front"));
    }
}

void sendOpenFileCommands(OutputStream& stream, const std::vector<String>& arguments) {
    for (const String& argument : arguments) {
        try {
            stream.writeLine(StringBuilder("open ") << argument);
            stream.flush();
        } catch (const IOException&) {
            reportLauncherError(String("Error asking Ostrel Suite to open file"));
            return;
        }
    }
}

void forwardToRunningInstance(const String& productFolder, const std::vector<String>& arguments) {
    int32 port = 0;
    try {
        port = readServerPort(productFolder);
    } catch (const Exception&) {
        standardOutputStream().writeLine("Could not determine port that server is running on");
        return;
    }
    SmartPtr<Socket> socket;
    try {
        socket = Socket::openLocal(port);
        socket->connectToService(String("simple-command"), String("simple-command"));
    } catch (const Exception&) {
        standardOutputStream().writeLine("Could not open socket to existing application");
        return;
    }
    SmartPtr<OutputStream> commands(new DelegatingOutputStream(socket->getOutputStream().get()));
    if (arguments.empty()) {
        sendBringToFrontCommand(*commands);
    } else {
        sendOpenFileCommands(*commands, arguments);
    }
    commands.reset();
    socket->close();
}

} // namespace launcher
