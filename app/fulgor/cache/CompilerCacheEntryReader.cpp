/*
 * Turns a compiler-cache file into a JitEntry whose numbers have been range-checked. Control runs
 * one way: readFile loads the bytes, decode rebuilds the model object from them, and toJitEntry
 * copies its members and checks them, with portsOf doing so for the four port lists. Each stage
 * can also be entered directly, and the checks still run because they sit in the last one. The
 * first bad value ends the read with an IOException, so no partly filled entry is returned.
 */
#include "app/fulgor/cache/CompilerCacheEntryReader.h"

#include "base/core/Exception.h"
#include "base/core/LocalFileSystem.h"
#include "schema/fulgor_cache/FulgorCacheModule.h"
#include "schema/fulgor_cache/FulgorCompilerCacheEntryBase.h"
#include "schema/fulgor_cache/PortInfoBase.h"
#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/ObjectReader.h"
#include "solvane/lib/core/ReadOptions.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fulgor {

using base::core::int32;
using base::core::IOException;
using base::core::String;
using base::core::uint8;

namespace {

// Not returning is part of the contract: callers use a pointer straight after refusing its null
// case, with no else branch.
[[noreturn]] void refuse(const std::string& reason) {
    throw IOException(String("Invalid compiler-cache entry: " + reason));
}

/// Closes the descriptor on every path out of readFile.
struct FileDescriptor {
    // -1 stands for nothing opened, so a failed open closes nothing.
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Both ends are allowed. A block size of -128 gives "the block size -128 is outside 1..65536"
// after the prefix that refuse adds.
void checkRange(const char* what, int32 value, int32 minimum, int32 maximum) {
    if (value < minimum || value > maximum)
        refuse(std::string(what) + " " + std::to_string(value) + " is outside " + std::to_string(minimum) + ".." +
               std::to_string(maximum));
}

/// The ports of one list; `getPort` reads item i of the relationship.
template <typename GetPort>
std::vector<JitPort> portsOf(const char* list, int32 count, int32 maximumCount, bool isAudio, GetPort getPort) {
    // The count must be checked before the reserve below: a negative one cast to size_t would ask
    // for an enormous allocation.
    checkRange((std::string("the number of ") + list).c_str(), count, 0, maximumCount);
    std::vector<JitPort> ports;
    ports.reserve(std::size_t(count));
    for (int32 i = 0; i < count; ++i) {
        const fulgor_cache::PortInfo* info = getPort(i);
        // Names the port by list and zero-based position, as in "audio inputs[0]", so the reason
        // points at one item. The position is separate from the port's own index.
        const std::string where = std::string(list) + "[" + std::to_string(i) + "]";
        if (info == nullptr)
            refuse(where + " is missing");
        JitPort port;
        port.index = info->getIndex();
        checkRange((where + " index").c_str(), port.index, 0, CompilerCacheEntryReader::kMaximumPortIndex);
        // Only the members of the list's own kind are read and checked. An event port keeps
        // channel count 0 and an audio port keeps event size 0, the defaults of JitPort.
        if (isAudio) {
            port.channelCount = info->getChannelCount();
            checkRange((where + " channel count").c_str(), port.channelCount, 1,
                       CompilerCacheEntryReader::kMaximumChannelCount);
            port.isDoublePrecision = info->getIsDoublePrecision();
        } else {
            port.eventSize = info->getEventSize();
            checkRange((where + " event size").c_str(), port.eventSize, 1, CompilerCacheEntryReader::kMaximumEventSize);
        }
        ports.push_back(port);
    }
    return ports;
}

} // namespace

JitEntry CompilerCacheEntryReader::readFile(const String& nativePath) {
    // Through the file system's conversion, which refuses climbing paths and unusable code points.
    const std::string path =
        base::core::LocalFileSystem::toNativePath(base::core::LocalFileSystem::fromNativePath(nativePath))
            .toStdString();
    FileDescriptor file;
    // The flags matter because the file type is still unknown here: without O_NONBLOCK, opening a
    // FIFO would wait for a writer. O_NOCTTY keeps a terminal from becoming the controlling one,
    // and O_CLOEXEC keeps the descriptor out of programs started later.
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file.fd < 0)
        throw IOException(String("Could not open compiler-cache entry " + path + ": " + std::strerror(errno)));
    struct stat status {};
    // Examines the open descriptor, not the path, so the file that is checked is the one that is
    // read even if the path is replaced meanwhile.
    if (::fstat(file.fd, &status) != 0)
        throw IOException(String("Could not examine compiler-cache entry " + path + ": " + std::strerror(errno)));
    if (!S_ISREG(status.st_mode))
        throw IOException(String("The compiler-cache entry " + path + " is not a regular file"));
    // Checked before the buffer is allocated. A file of exactly 67108864 bytes still passes.
    if (status.st_size > kMaximumFileBytes)
        throw IOException(String("The compiler-cache entry " + path + " is larger than " +
                                 std::to_string(kMaximumFileBytes) + " bytes"));

    // The size is fixed here, so bytes appended to the file afterwards are not read.
    std::vector<uint8> bytes(std::size_t(status.st_size));
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(file.fd, bytes.data() + filled, bytes.size() - filled);
        // A signal interrupted the read before any byte arrived; the same range is asked for
        // again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw IOException(String("Could not read compiler-cache entry " + path + ": " + std::strerror(errno)));
        if (got == 0)
            break; // Shrunk since fstat: decode what is there; the decoder refuses a cut-off object.
        filled += std::size_t(got);
    }
    // Drops the zeroed tail after an early end, so the decoder does not take it for file contents.
    bytes.resize(filled);
    return decode(bytes);
}

JitEntry CompilerCacheEntryReader::decode(const std::vector<uint8>& bytes) {
    if (!fulgor_cache::FulgorCacheModule::hasInstance())
        throw IOException("The compiler-cache classes are not registered");
    const solvane::core::ClassDefinition& expected = *fulgor_cache::FulgorCompilerCacheEntry::getStaticClassDefinition();
    base::core::SmartPtr<solvane::core::ModelObject> object;
    // Failures of the decoder leave as IOException, the one type callers have to handle.
    // toJitEntry is called outside this block because its reasons already carry the prefix.
    try {
        solvane::core::readObjectFromData(expected, object, bytes, solvane::core::documentReadOptions());
    } catch (const base::core::Exception& e) {
        throw IOException(String("Invalid compiler-cache entry: " + e.getMessage().toStdString()), e);
    } catch (const std::exception& e) {
        // An allocation the decoded lengths asked for: still only a bad file.
        refuse(e.what());
    }
    // The cast gives null both for an object of another class and for no object at all.
    auto* entry = dynamic_cast<fulgor_cache::FulgorCompilerCacheEntry*>(object.get());
    if (entry == nullptr)
        refuse("the file holds no compiler-cache entry");
    return toJitEntry(*entry);
}

JitEntry CompilerCacheEntryReader::toJitEntry(const fulgor_cache::FulgorCompilerCacheEntry& entry) {
    JitEntry result;
    result.name = entry.getName().toStdString();
    result.llvmIr = entry.getLlvmIr().toStdString();
    if (result.llvmIr.empty())
        refuse("the IR text is empty");
    result.constructorSymbol = entry.getConstructorSymbol().toStdString();
    result.destructorSymbol = entry.getDestructorSymbol().toStdString();
    result.startSymbol = entry.getStartSymbol().toStdString();
    result.stopSymbol = entry.getStopSymbol().toStdString();
    result.sizeofSymbol = entry.getSizeofSymbol().toStdString();
    result.processSymbol = entry.getProcessSymbol().toStdString();
    result.initValueOutportsSymbol = entry.getInitValueOutportsSymbol().toStdString();
    result.monoConstructorSymbol = entry.getMonoConstructorSymbol().toStdString();
    result.monoDestructorSymbol = entry.getMonoDestructorSymbol().toStdString();
    result.monoSizeofSymbol = entry.getMonoSizeofSymbol().toStdString();
    // Just these four names are required. The start, stop, initial-value and mono names may be
    // empty and are passed on as they are. With several missing, the first in this order is
    // reported.
    for (const auto& [what, symbol] : {std::pair<const char*, const std::string*>{"constructor", &result.constructorSymbol},
                                      {"destructor", &result.destructorSymbol},
                                      {"process", &result.processSymbol},
                                      {"sizeof", &result.sizeofSymbol}}) {
        if (symbol->empty())
            refuse(std::string("the ") + what + " symbol is empty");
    }
    result.sampleRate = entry.getSampleRate();
    // The upper limit is 16 * 768000 = 12288000.
    checkRange("the sample rate", result.sampleRate, 1, kMaximumSampleRate);
    result.blockSize = entry.getBlockSize();
    checkRange("the block size", result.blockSize, 1, kMaximumBlockSize);
    result.isPolyphonic = entry.getIsPolyphonic();
    result.parallelVoiceProcessing = entry.getParallelVoiceProcessing();
    // The lambdas give portsOf one way to fetch item i, although each relationship has its own
    // getter. They run during the call only, so capturing the entry by reference is enough.
    result.audioInputs = portsOf("audio inputs", entry.getAudioInputsCount(), kMaximumAudioPorts, true,
                                 [&entry](int32 i) { return entry.getAudioInput(i); });
    result.audioOutputs = portsOf("audio outputs", entry.getAudioOutputsCount(), kMaximumAudioPorts, true,
                                  [&entry](int32 i) { return entry.getAudioOutput(i); });
    result.eventInputs = portsOf("event inputs", entry.getEventInputsCount(), kMaximumEventPorts, false,
                                 [&entry](int32 i) { return entry.getEventInput(i); });
    result.eventOutputs = portsOf("event outputs", entry.getEventOutputsCount(), kMaximumEventPorts, false,
                                  [&entry](int32 i) { return entry.getEventOutput(i); });
    return result;
}

} // namespace fulgor
