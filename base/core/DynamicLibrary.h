#pragma once

// Dynamic libraries loaded at run time (dlopen) and their entry points (dlsym).

#include "base/core/Object.h"
#include "base/core/String.h"

namespace base::core {

/// A shared library loaded once and never unloaded; subclasses look their entry points up in onLoaded().
class DynamicLibrary : public Object {
public:
    /// No library loaded yet.
    DynamicLibrary() = default;
    /// Leaves the library loaded: entry points handed out stay valid for the process's life.
    ~DynamicLibrary() override = default;

    /// Loads the library at `path` (dlopen, all symbols bound now) unless one is loaded already, then calls
    /// onLoaded(). Throws DynamicLibraryNotFoundException "Could not load dynamic library \"path\": " + the loader's
    /// reason; when onLoaded() throws, the library counts as not loaded and the exception propagates.
    void load(const String& path);
    /// Adopts a library another part of the process already loaded (`module` is its dlopen handle), then calls
    /// onLoaded() as load() does; does nothing when one is loaded already. A null handle counts as a loaded library
    /// without symbols.
    void attach(void* module);
    /// Whether a library is loaded.
    bool isLoaded() const { return mModule != nullptr; }

    /// The address of the exported symbol; IOException "Could not find symbol with name " + name + ": " + reason
    /// when no library is loaded or it exports no such symbol.
    void* getSymbol(const char* name) const;
    /// The address of the exported symbol, or null when no library is loaded or it exports no such symbol.
    void* findSymbol(const char* name) const;

protected:
    /// Called after a successful load; empty by default.
    virtual void onLoaded() {}

private:
    /// Takes the handle and runs onLoaded(), forgetting the handle again when that throws.
    void adopt(void* module);

    /// The dlopen handle, or null.
    void* mModule = nullptr;
};

} // namespace base::core
