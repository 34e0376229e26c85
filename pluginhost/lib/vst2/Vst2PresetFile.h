#pragma once

// VST 2 program (".fxp") and bank (".fxb") files in memory: reading in either byte order, writing big-endian.
//
// Aims
// - A file from outside is checked completely before any of it reaches a plug-in: every field is read against the
//   bytes that are left, so a size or count from the file can neither read past the end nor make the reader
//   allocate more than the file holds. A malformed file is refused with an IOException (EOSException when it ends
//   early).
//
// Notes
// - The magics are compared as four characters in file order; the 32-bit numbers after the version follow the
//   byte order the version field shows (little-endian when its first byte is not zero).

#include "base/core/String.h"
#include "base/core/Types.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace engine {

using base::core::int32;

/// One program or bank file.
struct Vst2PresetFile {
    /// Program files (one program) and bank files.
    enum Kind : int32 { kProgram = 0, kBank = 1 };

    Kind mKind = kProgram;
    bool mIsChunk = false;         ///< chunk form ("FPCh", "FBCh") or parameter form ("FxCk", "FxBk")
    int32 mVersion = 1;            ///< format version
    int32 mUniqueId = 0;           ///< the plug-in's unique id
    int32 mPluginVersion = 0;      ///< the plug-in's version
    int32 mCount = 0;              ///< parameter count (program) or program count (bank)
    int32 mCurrentProgram = 0;     ///< banks only
    std::array<char, 29> mName{};  ///< programs: 28 bytes and a terminating zero
    std::vector<float> mValues;    ///< parameter-form programs
    std::vector<std::uint8_t> mChunk;     ///< chunk form
    std::vector<Vst2PresetFile> mPrograms; ///< parameter-form banks: the program records read

    /// Reads a whole file's bytes for a plug-in of `chunkForm`, whose other form is refused; for parameter-form
    /// banks at most `maxPrograms` program records are read (the rest is ignored). `path` only names the file in
    /// messages. Throws IOException or EOSException.
    static Vst2PresetFile read(std::span<const std::uint8_t> bytes, const base::core::String& path, bool chunkForm,
                               int32 maxPrograms);
    /// Reads the file at `path`; IOException when it cannot be read.
    static Vst2PresetFile readFile(const base::core::String& path, bool chunkForm, int32 maxPrograms);
    /// The file's bytes, big-endian. Bank program records are written with version 2.
    std::vector<std::uint8_t> write() const;
};

} // namespace engine
