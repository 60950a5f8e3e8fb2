// What the fuzz targets share: a quiet log, a scratch folder for the process, file writing, and
// a check that stops the run with a message (libFuzzer saves the input that tripped it).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/engine/core/Log.h"

namespace qor::fuzz {

// The process's scratch folder (under TMPDIR), made on first use and removed at a normal exit.
// A crashing run leaves it behind; scripts/test points TMPDIR into its build folder.
inline const std::string& Scratch() {
    struct Folder {
        std::string path;
        Folder() {
            std::string tmpl = (std::filesystem::temp_directory_path() / "qorfuzz-XXXXXX").string();
            if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
            path = tmpl;
        }
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const Folder folder;
    return folder.path;
}

inline void WriteFile(const std::string& path, std::string_view bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Nothing on the terminal: the targets log a lot on purpose. QOR_FUZZ_LOG=1 keeps the log
// (for reproducing a finding).
inline void QuietLog() {
    const char* keep = std::getenv("QOR_FUZZ_LOG");
    if (!keep || std::string_view(keep) != "1") engine::Log::SetTerminalOutput(false);
}

// Stops the run when a property of the code under test does not hold.
#define QOR_FUZZ_CHECK(cond, ...)                                                      \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", __FILE__, __LINE__, #cond); \
            std::fprintf(stderr, "  " __VA_ARGS__);                                    \
            std::fprintf(stderr, "\n");                                                \
            std::abort();                                                              \
        }                                                                              \
    } while (0)

}  // namespace qor::fuzz
