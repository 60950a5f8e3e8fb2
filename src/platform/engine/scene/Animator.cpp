// Animators: layers of states and their playback over game time.
#include "platform/engine/scene/Animator.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"

namespace qor::engine {

// Keeps, for each layer, which state is current and how far it has played, and moves that time on
// every frame. States are added first, then found again by the hash of their name. AddState and
// PlayOn put a state without a positive length at time 1 or later, and Advance relies on that when
// it skips such states.
std::int32_t Animator::StringToHash(std::string_view name) noexcept {
    std::uint32_t h = 2166136261u;  // FNV-1a offset basis
    for (unsigned char c : name) {
        h ^= c;
        h *= 16777619u;  // FNV prime
    }
    return static_cast<std::int32_t>(h);
}

const Animator::Layer& Animator::LayerAt(int layer) const {
    if (layer < 0 || layer >= layerCount())
        throw std::out_of_range("animator layer " + std::to_string(layer) + " does not exist (" +
                                std::to_string(layerCount()) + " layers)");
    return layers_[static_cast<std::size_t>(layer)];
}

std::int32_t Animator::AddState(std::string_view name, float length, bool loop, int layer) {
    Layer& l = LayerAt(layer);
    const std::int32_t hash = StringToHash(name);
    // The comparison is false for NaN, so NaN and negative lengths are both stored as 0.
    l.states.push_back(State{hash, length > 0 ? length : 0.0f, loop});
    // Only the first state sets the time, as it becomes current at once; later ones leave playback
    // alone.
    if (l.states.size() == 1) l.normalizedTime = l.states[0].length > 0 ? 0.0 : 1.0;
    return hash;
}

int Animator::AddLayer() {
    layers_.emplace_back();
    return layerCount() - 1;
}

bool Animator::PlayOn(Layer& layer, std::int32_t stateHash, float normalizedTime) {
    for (std::size_t i = 0; i < layer.states.size(); ++i) {
        if (layer.states[i].hash != stateHash) continue;
        const bool keep = std::isnan(normalizedTime) || normalizedTime == kKeepTime;
        if (!keep)
            layer.normalizedTime = normalizedTime;
        else if (i != layer.current)
            layer.normalizedTime = 0;
        layer.current = i;
        // Comes last so that it also lifts an explicit time: 0.25 becomes 1, while 3 stays.
        if (!(layer.states[i].length > 0)) layer.normalizedTime = std::max(layer.normalizedTime, 1.0);
        return true;
    }
    return false;
}

bool Animator::Play(std::int32_t stateHash, int layer, float normalizedTime) {
    if (layer != -1) return PlayOn(LayerAt(layer), stateHash, normalizedTime);
    bool played = false;
    // No short circuit: layers after the first match must switch too.
    for (Layer& l : layers_) played |= PlayOn(l, stateHash, normalizedTime);
    return played;
}

AnimatorStateInfo Animator::GetCurrentStateInfo(int layer) const {
    const Layer& l = LayerAt(layer);
    AnimatorStateInfo info;
    info.speed = speed;
    if (l.states.empty()) return info;
    const State& s = l.states[l.current];
    info.shortNameHash = s.hash;
    info.loop = s.loop;
    info.length = s.length;
    info.normalizedTime = static_cast<float>(l.normalizedTime);
    return info;
}

void Animator::Advance(double seconds) {
    const double step = seconds * speed;
    // A NaN or infinite step would stay in normalizedTime through all later additions.
    if (!std::isfinite(step) || step == 0) return;
    for (Layer& l : layers_) {
        if (l.states.empty()) continue;
        const State& s = l.states[l.current];
        // At speed 2, 0.5 seconds on a state of length 4 add 0.25.
        if (s.length > 0) l.normalizedTime += step / s.length;
    }
}

void Animator::OnFrame() { Advance(object().engine().time().gameDelta); }

}  // namespace qor::engine
