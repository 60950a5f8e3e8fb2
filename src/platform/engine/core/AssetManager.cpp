#include "platform/engine/core/AssetManager.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace {

std::mutex g_packageMutex;
std::optional<std::string> g_packageFolder;  // guarded by g_packageMutex; none: no engine

struct AssetHandle {
    const unsigned char* data = nullptr;  // the mapping; null for an empty asset
    std::int64_t size = 0;                // bytes in the asset
    std::int64_t pos = 0;                 // next read position, 0..size
};

// The package cannot be left: absolute names and ".." segments name nothing in it.
bool StaysInPackage(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

namespace qor::engine {

std::optional<std::string> PackageFolder() {
    std::lock_guard lock(g_packageMutex);
    return g_packageFolder;
}

void SetPackageFolder(std::optional<std::string> folder) {
    std::lock_guard lock(g_packageMutex);
    g_packageFolder = std::move(folder);
}

}  // namespace qor::engine

extern "C" {

std::intptr_t asset_mgr_open(const char* fn) {
    if (!fn || !StaysInPackage(fn)) return 0;
    const std::optional<std::string> folder = qor::engine::PackageFolder();
    if (!folder) return 0;
    const std::string path = *folder + "/" + fn;
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait; it is refused below.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return 0;
    }
    auto* h = new AssetHandle;
    h->size = st.st_size;
    if (h->size > 0) {
        void* p = ::mmap(nullptr, static_cast<size_t>(h->size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) {
            ::close(fd);
            delete h;
            return 0;
        }
        h->data = static_cast<const unsigned char*>(p);
    }
    ::close(fd);  // the mapping stays valid without the descriptor
    return reinterpret_cast<std::intptr_t>(h);
}

std::int64_t asset_mgr_filesize(std::intptr_t handle) {
    return handle ? reinterpret_cast<AssetHandle*>(handle)->size : 0;
}

void asset_mgr_seek(std::intptr_t handle, std::int64_t offset) {
    if (!handle) return;
    auto* h = reinterpret_cast<AssetHandle*>(handle);
    h->pos = offset < 0 ? 0 : (offset > h->size ? h->size : offset);
}

std::int32_t asset_mgr_read(std::intptr_t handle, const void** out, std::int32_t count) {
    if (!handle || !out || count < 0) return -1;
    auto* h = reinterpret_cast<AssetHandle*>(handle);
    std::int64_t n = h->size - h->pos;
    if (n > count) n = count;
    *out = h->data ? h->data + h->pos : nullptr;
    h->pos += n;
    return static_cast<std::int32_t>(n);
}

void asset_mgr_close(std::intptr_t handle) {
    if (!handle) return;
    auto* h = reinterpret_cast<AssetHandle*>(handle);
    if (h->data) ::munmap(const_cast<unsigned char*>(h->data), static_cast<size_t>(h->size));
    delete h;
}

}  // extern "C"
