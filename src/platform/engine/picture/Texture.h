// Textures in memory: RGBA pixels, 8 bits per channel, resized by decoding a JPEG or PNG image.
// There is no GPU here; a texture is its pixel buffer. Plain value type, main thread or not.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qor::engine {

class Texture {
public:
    // A width × height texture of opaque white; the default is 2 × 2. Sizes below 1 count as 1.
    explicit Texture(int width = 2, int height = 2);

    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    // width × height × 4 bytes, R G B A, rows from the top of the image down.
    std::span<const std::uint8_t> pixels() const noexcept { return pixels_; }

    // Replaces size and pixels with the decoded image (JPEG or PNG, any channel count, converted
    // to RGBA). Gives false and leaves the texture as it was when the bytes are not such an image.
    bool DecodeImage(std::span<const std::uint8_t> encoded);

private:
    int width_;
    int height_;
    std::vector<std::uint8_t> pixels_;  // width_ * height_ * 4 bytes
};

}  // namespace qor::engine
