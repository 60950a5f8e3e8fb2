// The data source under a pack: an ordinary file, or a file inside the application package
// (a path that begins with the streaming-assets location) read through the native
// asset-manager functions. Reads stop and fail on a short source; they never wait.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qor {

class QorFilePackerFp {
public:
    QorFilePackerFp() = default;
    ~QorFilePackerFp();
    QorFilePackerFp(const QorFilePackerFp&) = delete;
    QorFilePackerFp& operator=(const QorFilePackerFp&) = delete;

    bool open(const std::string& fn);
    // `size` bytes at `off`, then `off` advances by `size`; null with an error log when nothing
    // is open or the source ends first.
    std::optional<std::vector<std::uint8_t>> read(std::int64_t size, std::int64_t& off);
    void close();
    std::int64_t getSize() const { return size; }
    bool is_open() const { return opened; }

private:
    bool opened = false;
    int rfs = -1;            // descriptor of the open ordinary file; -1 when none
    std::int64_t size = 0;   // total bytes of the open source; 0 when closed
    std::intptr_t fd = 0;    // native asset handle; 0 when none
};

}  // namespace qor
