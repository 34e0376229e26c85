#include "base/core/DynamicLibrary.h"

#include "base/core/Exception.h"
#include "base/core/StringBuilder.h"

#include <dlfcn.h>

namespace base::core {

namespace {

/// The loader's reason for the last failed dlopen or dlsym of this thread.
String loaderError() {
    const char* reason = dlerror();
    return String(reason != nullptr ? reason : "No error");
}

} // namespace

void DynamicLibrary::load(const String& path) {
    if (mModule != nullptr) {
        return;
    }
    // dlopen(nullptr) or "" would hand out the main program itself; an empty path names no library.
    void* module = nullptr;
    String reason("empty path");
    if (!path.isEmpty()) {
        const std::string native = path.toStdString();
        dlerror();
        module = dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            reason = loaderError();
        }
    }
    if (module == nullptr) {
        throw DynamicLibraryNotFoundException(
            String(StringBuilder("Could not load dynamic library \"") << path << "\": " << reason));
    }
    adopt(module);
}

void DynamicLibrary::attach(void* module) {
    if (mModule != nullptr) {
        return;
    }
    adopt(module);
}

void DynamicLibrary::adopt(void* module) {
    mModule = module;
    try {
        onLoaded();
    } catch (...) {
        // The library stays in memory; only this object forgets it.
        mModule = nullptr;
        throw;
    }
}

void* DynamicLibrary::findSymbol(const char* name) const {
    if (mModule == nullptr || name == nullptr) {
        return nullptr;
    }
    return dlsym(mModule, name);
}

void* DynamicLibrary::getSymbol(const char* name) const {
    String reason("no library loaded");
    if (mModule != nullptr && name != nullptr) {
        dlerror();
        if (void* address = dlsym(mModule, name)) {
            return address;
        }
        reason = loaderError();
    }
    throw IOException(String(StringBuilder("Could not find symbol with name ")
                             << (name != nullptr ? name : "(null)") << ": " << reason));
}

} // namespace base::core
