#pragma once

// The application stand-in of testing/app-peer, run as a child process with a script, for the client's tests that
// talk to an independent encoder. Only built where CMake found Python (CLIENT_TEST_PYTHON).

#if defined(CLIENT_TEST_PYTHON)

#include "base/core/Types.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace solvane::client::test {

/// The stand-in, started with a script; its schema directory holds the protocol module and the given modules.
class AppPeerProcess {
public:
    /// Whether the stand-in's sources are there.
    static bool available() {
        struct stat info {};
        return ::stat(CLIENT_TEST_APP_PEER_DIR "/apppeer/__main__.py", &info) == 0;
    }

    /// Writes the schema directory (the protocol module and `modules`, schema files by path) and `script` into a
    /// fresh directory, then starts the peer; port() is 0 when it did not come up within five seconds.
    AppPeerProcess(std::initializer_list<const char*> modules, const std::string& script) {
        char pattern[] = "/tmp/client-app-peer-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return;
        mDirectory = pattern;
        ::mkdir((mDirectory + "/schema").c_str(), 0700);
        addFile(CLIENT_TEST_PROTOCOL_SCHEMA, "/schema/solvane_protocol.json");
        for (const char* module : modules) {
            const std::string path(module);
            addFile(path, "/schema/" + path.substr(path.find_last_of('/') + 1));
        }
        mFiles.emplace_back("/script.json");
        std::ofstream(mDirectory + "/script.json") << script;
        mFiles.emplace_back("/port");
        mFiles.emplace_back("/record.json");
        const std::string portFile = mDirectory + "/port";
        std::vector<std::string> arguments = {CLIENT_TEST_PYTHON,        "-m",          "apppeer",
                                              "--script",                mDirectory + "/script.json",
                                              "--port-file",             portFile,
                                              "--record",                mDirectory + "/record.json",
                                              "--schema-dir",            mDirectory + "/schema",
                                              "--timeout",               "10"};
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment = {std::string("PYTHONPATH=") + CLIENT_TEST_APP_PEER_DIR,
                                                "PYTHONDONTWRITEBYTECODE=1"};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::strncmp(*entry, "PYTHONPATH=", 11) != 0)
                environment.emplace_back(*entry);
        }
        std::vector<char*> envp;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        if (::posix_spawn(&mPid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
            mPid = -1;
            return;
        }
        for (int i = 0; i < 500 && mPort == 0; ++i) {
            std::ifstream in(portFile);
            if (!(in >> mPort))
                mPort = 0;
            if (mPort == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    /// Ends a peer that is still running and removes the directory.
    ~AppPeerProcess() {
        if (mPid > 0 && !mExited) {
            ::kill(mPid, SIGTERM);
            ::waitpid(mPid, nullptr, 0);
        }
        if (!mDirectory.empty()) {
            for (const std::string& name : mFiles)
                ::unlink((mDirectory + name).c_str());
            ::rmdir((mDirectory + "/schema").c_str());
            ::rmdir(mDirectory.c_str());
        }
    }

    AppPeerProcess(const AppPeerProcess&) = delete;
    AppPeerProcess& operator=(const AppPeerProcess&) = delete;

    /// The port it listens on, 0 before it is up.
    base::core::int32 port() const { return mPort; }
    /// Waits up to 20 seconds for the peer to end; its exit status, or -1.
    int exitStatus() {
        for (int i = 0; i < 2000 && !mExited; ++i) {
            int status = 0;
            if (::waitpid(mPid, &status, WNOHANG) == mPid) {
                mExited = true;
                mStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return mExited ? mStatus : -1;
    }
    /// The record it wrote.
    std::string record() const {
        std::ifstream in(mDirectory + "/record.json");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    void addFile(const std::string& from, const std::string& name) {
        mFiles.push_back(name);
        std::ifstream in(from);
        std::ofstream out(mDirectory + name);
        out << in.rdbuf();
    }

    std::string mDirectory;
    std::vector<std::string> mFiles;
    pid_t mPid = -1;
    base::core::int32 mPort = 0;
    bool mExited = false;
    int mStatus = -1;
};

} // namespace solvane::client::test

#endif
