// Materials and the camera-shake record.
#include "platform/engine/scene/Rendering.h"

namespace qor::engine {

bool Material::HasProperty(std::string_view property) const { return floats_.find(property) != floats_.end(); }

float Material::GetFloat(std::string_view property) const {
    const auto it = floats_.find(property);
    return it == floats_.end() ? 0.0f : it->second;
}

void Material::SetFloat(std::string_view property, float value) {
    // The map's transparent comparator lets a string_view be looked up directly; a std::string is
    // built only when a new property goes in.
    const auto it = floats_.find(property);
    if (it != floats_.end())
        it->second = value;
    else
        floats_.emplace(std::string(property), value);
}

void CameraShake::Shake(const ShakeRequest& request) {
    // With 1024 requests held, the oldest goes first, so the count never passes kMaxRecorded.
    if (requests_.size() == kMaxRecorded) requests_.pop_front();
    requests_.push_back(request);
}

}  // namespace qor::engine
