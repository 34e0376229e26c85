#pragma once

// What the compiler reads of one compiler-cache entry: the IR text, the entry-point and size symbol names, the
// compile-time rates and the ports. The model object the application writes is turned into this record where it is
// read (CompilerCacheEntryReader), so the compiler and its pool stand on the base library and LLVM alone.

#include "base/core/Types.h"

#include <string>
#include <vector>

namespace fulgor {

/// One port of a compiled atom, as far as a running instance needs it.
struct JitPort {
    base::core::int32 index = 0;
    base::core::int32 channelCount = 0;
    bool isDoublePrecision = false;
    base::core::int32 eventSize = 0;
};

/// The members of a compiler-cache entry that compilation reads; texts are UTF-8.
struct JitEntry {
    std::string name;
    std::string llvmIr;
    std::string constructorSymbol;
    std::string destructorSymbol;
    std::string startSymbol;
    std::string stopSymbol;
    std::string sizeofSymbol;
    std::string processSymbol;
    std::string initValueOutportsSymbol;
    std::string monoConstructorSymbol;
    std::string monoDestructorSymbol;
    std::string monoSizeofSymbol;
    base::core::int32 sampleRate = 44100;
    base::core::int32 blockSize = 256;
    bool isPolyphonic = true;
    bool parallelVoiceProcessing = false;
    std::vector<JitPort> audioInputs;
    std::vector<JitPort> audioOutputs;
    std::vector<JitPort> eventInputs;
    std::vector<JitPort> eventOutputs;
};

} // namespace fulgor
