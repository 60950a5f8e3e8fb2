// Helpers shared by the benchmark programs.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdlib.h>

namespace qor::bench {

// A fresh folder under the system's temporary folder; the caller removes it.
inline std::string MakeTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qorbench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return tmpl;
}

}  // namespace qor::bench
