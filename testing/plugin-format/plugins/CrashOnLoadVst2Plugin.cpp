// A VST 2 module whose entry point crashes (a write through a null pointer), as a broken plug-in does while it
// loads: the host process dies and the engine has to survive it.

#include <csignal>

extern "C" __attribute__((visibility("default"))) void* VSTPluginMain(void* /*hostCallback*/) {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    std::raise(SIGSEGV); // should the write be dropped or trapped in some other way
    return nullptr;
}
