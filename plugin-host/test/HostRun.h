#pragma once

// OstrelPluginHost started as a child process for the program's tests, with its output in files.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace engine {

/// The program run as a child with its output in files; every wait bounded.
class HostRun {
public:
    explicit HostRun(const std::vector<std::string>& words) {
        char outName[] = "/tmp/plugin-host-out-XXXXXX";
        char errName[] = "/tmp/plugin-host-err-XXXXXX";
        const int out = ::mkstemp(outName);
        const int err = ::mkstemp(errName);
        mOutPath = outName;
        mErrPath = errName;
        std::vector<char*> argv;
        for (const std::string& word : words) {
            argv.push_back(const_cast<char*>(word.c_str()));
        }
        argv.push_back(nullptr);
        mPid = ::fork();
        if (mPid == 0) {
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out);
        ::close(err);
    }
    ~HostRun() {
        if (mPid > 0) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
        std::remove(mOutPath.c_str());
        std::remove(mErrPath.c_str());
    }
    /// The exit status (0-255), or -1 when the program did not end within ten seconds.
    int waitForExit() {
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (::waitpid(mPid, &status, WNOHANG) == mPid) {
                mPid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    std::string out() const { return read(mOutPath); }
    std::string err() const { return read(mErrPath); }

private:
    static std::string read(const std::string& path) {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    pid_t mPid = -1;
    std::string mOutPath;
    std::string mErrPath;
};

} // namespace engine
