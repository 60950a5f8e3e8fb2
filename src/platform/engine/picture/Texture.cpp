/*
 * Holds an RGBA image as a plain byte buffer and takes over a decoded one only after decoding has
 * succeeded, so that size and pixels keep matching.
 */
#include "platform/engine/picture/Texture.h"

#include <algorithm>
#include <climits>
#include <memory>

#include <stb_image.h>

namespace qor::engine {

Texture::Texture(int width, int height)
    : width_(std::max(width, 1)),
      height_(std::max(height, 1)),
      pixels_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4, 0xFF) {}

bool Texture::DecodeImage(std::span<const std::uint8_t> encoded) {
    if (encoded.empty() || encoded.size() > static_cast<std::size_t>(INT_MAX)) return false;
    int w = 0, h = 0, channels = 0;
    // Asking for 4 channels makes the decoder give RGBA whatever the image holds; a 3 × 2 image
    // thus takes 24 bytes.
    std::unique_ptr<stbi_uc, void (*)(void*)> data(
        stbi_load_from_memory(encoded.data(), static_cast<int>(encoded.size()), &w, &h, &channels, 4),
        stbi_image_free);
    if (!data || w <= 0 || h <= 0) return false;
    const std::size_t size = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    pixels_.assign(data.get(), data.get() + size);
    width_ = w;
    height_ = h;
    return true;
}

}  // namespace qor::engine
