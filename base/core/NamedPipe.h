#pragma once

// Named pipe pairs: requests and replies between the engine and its plug-in host processes.
//
// A pair with the base name N has the pipes N + "-to-client" (written by the creating side) and N + "-from-client"
// (written by the client). Each pipe is a Unix-domain stream socket in a private runtime directory of this user:
// $XDG_RUNTIME_DIR/base-pipes when XDG_RUNTIME_DIR is a directory of ours closed to others, else
// ${TMPDIR:-/tmp}/base-pipes-<uid>. That directory is created with mode 0700 and refused unless it is a real
// directory (no symbolic link), owned by us, with mode 0700. The socket's file name is the pipe's POSIX object name
// (NamedObject.h) without its "/"; a name too long for a socket address keeps its head and ends in "~" and a hash.
// Both sides check that the process at the other end runs as the same user.

#include "base/core/InputStream.h"
#include "base/core/Object.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"

#include <functional>
#include <string>

namespace base::core {

/// A connected pipe pair: the input stream reads what the other side writes, the output stream writes to it.
class NamedPipe : public Object {
public:
    /// Holds the (buffered) streams, either may be null, the base name and the sockets under the streams (-1 for
    /// none).
    NamedPipe(InputStream* inputStream, OutputStream* outputStream, const String& name, int inputSocket = -1,
              int outputSocket = -1);
    /// Closes the input and output streams when present (failures are dropped), then releases them and the name.
    ~NamedPipe() override;

    /// "\\.\pipe\" + name + "-to-client" or "-from-client": the system name of one pipe of the pair.
    static String fullName(const String& name, bool toClient);
    /// The path of the socket that carries one pipe of the pair; IOException "<prefix><reason>" when the runtime
    /// directory is unsafe or cannot be made.
    static std::string socketPath(const String& name, bool toClient, const char* errorPrefix);
    /// The client end: connects the "-to-client" pipe for reading when `withToClient`, then always the
    /// "-from-client" pipe for writing; the streams never disconnect the creating side on close. IOException
    /// "Could open named pipe handle on client: <reason>" on failure, also when the other end runs as another user.
    static SmartPtr<NamedPipe> connect(const String& name, bool withToClient);

    /// The buffered input stream, or null when the pair has no pipe in this direction.
    const SmartPtr<InputStream>& getInputStream() const { return mInputStream; }
    /// The buffered output stream, or null when the pair has no pipe in this direction.
    const SmartPtr<OutputStream>& getOutputStream() const { return mOutputStream; }
    /// The base name.
    const String& getName() const { return mName; }
    /// The socket under the input stream, or -1: for a caller that must see failures without exceptions (a
    /// real-time thread) and never mixes it with the buffered stream. The stream owns it.
    int getInputSocket() const { return mInputSocket; }
    /// The socket under the output stream, or -1; as getInputSocket.
    int getOutputSocket() const { return mOutputSocket; }

private:
    SmartPtr<InputStream> mInputStream;
    SmartPtr<OutputStream> mOutputStream;
    String mName;
    int mInputSocket;
    int mOutputSocket;
};

/// The creating side of a pipe pair: makes the pipes and waits for the client to connect them.
class NamedServerPipe : public Object {
public:
    /// Creates the "-to-client" pipe when `withToClient`, then the "-from-client" pipe. IOException
    /// "Could create named pipe: <reason>" on failure, "Address already in use" when a live pair has the name.
    NamedServerPipe(const String& name, bool withToClient);
    /// Closes the streams of the connected pair when one is held and releases it; removes the pipes' names.
    ~NamedServerPipe() override;

    /// A new server pipe in a counted handle.
    static SmartPtr<NamedServerPipe> create(const String& name, bool withToClient);

    /// Blocks until the client has connected the "-to-client" pipe (when the pair has it) and the "-from-client"
    /// pipe; a client that connected earlier is taken at once. Returns the connected pair, whose streams
    /// disconnect the client on close, and keeps it. IOException "Failed while waiting for outbound host pipe
    /// connection: <reason>" or "... inbound ..." on failure, also when the client runs as another user; the
    /// pipes then stay created and unconnected.
    SmartPtr<NamedPipe> waitForClient();
    /// waitForClient that gives up after `timeoutMillis` in all, or as soon as `keepWaiting` (asked every 50 ms,
    /// may be empty) returns false: IOException "... host pipe connection: Timed out" or "... : Gave up".
    SmartPtr<NamedPipe> waitForClient(int32 timeoutMillis, const std::function<bool()>& keepWaiting);

    /// The base name.
    const String& getName() const { return mName; }
    /// True when the pair has a "-to-client" pipe.
    bool hasToClient() const { return mHasToClient; }
    /// True: every pair has a "-from-client" pipe.
    bool hasFromClient() const { return mHasFromClient; }
    /// The connected pair after waitForClient, else null.
    const SmartPtr<NamedPipe>& getPipe() const { return mPipe; }

private:
    /// The file-system side of one listening pipe.
    struct Listener {
        std::string mPath;   ///< The socket's path.
        int mLock = -1;      ///< The lock that makes mPath ours, or -1.
        bool mBound = false; ///< The socket is bound at mPath, so it is ours to remove.
    };

    /// A listening socket for one pipe of the pair, bound at its path (replacing a socket left by a process that
    /// died, never a live one); IOException "Could create named pipe: <reason>" on failure.
    int createPipe(const String& name, bool toClient);
    /// Closes the listening sockets and removes their paths and locks.
    void releasePipes();
    /// Accepts one client on `listener` and checks its user; -1 with `reason` set on failure.
    static int acceptClient(int listener, String& reason);
    /// acceptClient once `listener` has a client, -1 with `reason` "Timed out" or "Gave up" when the wait ends
    /// first (deadline in monotonic nanoseconds).
    static int acceptClientBefore(int listener, uint64 deadline, const std::function<bool()>& keepWaiting,
                                  String& reason);
    /// The connected pair from the accepted sockets, kept in mPipe.
    SmartPtr<NamedPipe> keepConnected(int toClient, int fromClient);

    int mFromClientPipe = -1;   ///< Listening socket of the "-from-client" pipe.
    int mToClientPipe = -1;     ///< Listening socket of the "-to-client" pipe, or -1 without that direction.
    bool mHasToClient;          ///< The pair has a "-to-client" pipe.
    bool mHasFromClient = true; ///< Always true.
    String mName;               ///< The base name.
    SmartPtr<NamedPipe> mPipe;  ///< The connected pair, or null.
    Listener mFromClient;       ///< Path and lock of the "-from-client" pipe.
    Listener mToClient;         ///< Path and lock of the "-to-client" pipe.
};

/// Why the process at the other end of the connected Unix-domain socket `socket` is refused: the null String when
/// it runs as `user`, else a text naming its user (or the system's reason when the check itself fails).
String getPeerRefusalReason(int socket, uint32 user);

} // namespace base::core
