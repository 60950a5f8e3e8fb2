// The byte buffer that file readers, packs and digests hand around.
#pragma once

#include <cstdint>
#include <vector>

namespace qor {

using Bytes = std::vector<std::uint8_t>;

}  // namespace qor
