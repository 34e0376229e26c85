#pragma once

// Aims: leak reports of a sanitizer build that name a plug-in's leaks as the plug-in's. What a plug-in leaks is its
// own; a program's own leaks still count.
//
// Notes:
// - Include in one source of each program that loads plug-ins (the suppressions are one definition per program).
// - At exit a plug-in may unload libraries it loaded itself before the leak check runs, and their blocks would no
//   longer name a module; the program runs the check itself before it returns, while every module is mapped.

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

extern "C" const char* __lsan_default_suppressions() {
    // The Debian plug-in folders, and the GL drivers their editors load.
    return "leak:/usr/lib/vst/\nleak:/usr/lib/lxvst/\nleak:/usr/lib/vst3/\nleak:/usr/lib/x86_64-linux-gnu/dri/\n"
           "leak:libGLX_mesa\n";
}
#endif

namespace engine {

/// The sanitizer build's leak check, now; nothing in other builds.
inline void checkLeaksWhilePluginsAreMapped() {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
}

} // namespace engine
