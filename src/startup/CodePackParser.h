// The pair of code packs the scripts are loaded from: the base code pack, and the patch code
// pack of a hot update holding only the changed scripts. One pair is live at a time.
//
// Both are pack files (pack/QorFilePacker.h) whose entry names are script paths below the
// scripts' root folder, lower case, ending in ".bytes" (the entry script is
// "entry/lua_entry.bytes"). The patch pack's extra data records the base it was built against:
// the MD5 of the whole base pack file, as 32 hexadecimal digits (either letter case) of text,
// no blanks. The base pack's extra data is not read.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "util/IOEx.h"

namespace qor {

class QorFilePacker;

class CodePackParser {
public:
    static inline std::shared_ptr<CodePackParser> instance;  // the live pair; null when none

    std::shared_ptr<QorFilePacker> basePack;   // null when the base pack could not be opened, or after Release
    std::shared_ptr<QorFilePacker> patchPack;  // null when there is no usable patch, or after Release

    // The live pair if there is one (the paths are then ignored); otherwise a new pair over
    // these paths (`patchCodePack` empty: no patch), null when the patch was built against
    // another base or records no base. A new pair is released by the next reload.
    static std::shared_ptr<CodePackParser> Create(const std::string& baseCodePack, const std::string& patchCodePack);

    // The entry from the patch when it holds `fn`, else from the base; null when neither does.
    // Names match regardless of letter case.
    std::optional<Bytes> GetFile(const std::string& fn);

    // Closes both packs and drops them from the reader cache, so the next pair reads the files
    // anew; this pair stops being the live one.
    void Release();

private:
    friend class ScriptsLoader;  // for md5()

    CodePackParser() = default;
    bool Init(const std::string& baseCodePack, const std::string& patchCodePack);  // the pair is usable
    // MD5 of the whole file (32 upper-case hexadecimal digits); empty when it cannot be read.
    static std::string md5(const std::string& fn);
};

}  // namespace qor
