// Editor-only asset lookup; on the device (and here) it finds nothing.
#pragma once

#include <string_view>

namespace qor::engine {
class Object;  // an engine object; defined by the engine's scene layer
}

namespace qor {

class AssetDataBaseWrap {
public:
    static engine::Object* LoadAssetAtPath(std::string_view assetPath, std::string_view type) {
        (void)assetPath;
        (void)type;
        return nullptr;
    }
};

}  // namespace qor
