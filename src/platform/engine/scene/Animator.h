// Animators of the engine stand-in: layers of named states, each with a length and a loop
// switch; every layer plays one state at a time and advances its time over game time × speed.
// There is no pose, clip or transition: only the playback state that callers read.
//
// States are known by their short name hash (StringToHash: FNV-1a, 32 bits, over the name's
// bytes, read as a signed number). A layer's current state starts as its first added state.
// Normalized time is the time played over the state's length; it keeps counting past 1 whether
// the state loops or not (a caller that wants the position in the loop takes the fraction).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/engine/scene/Component.h"

namespace qor::engine {

// What GetCurrentStateInfo gives for a layer's current state; all zero (speed aside) for a layer
// without states.
struct AnimatorStateInfo {
    std::int32_t shortNameHash = 0;
    bool loop = false;
    float length = 0;          // seconds
    float normalizedTime = 0;  // time played / length
    float speed = 1;           // the animator's speed it plays at
};

class Animator final : public Component {
public:
    static constexpr float kKeepTime = -std::numeric_limits<float>::infinity();

    float speed = 1.0f;  // game seconds to state seconds; 0 freezes, negative plays backwards

    static std::int32_t StringToHash(std::string_view name) noexcept;

    // Adds a state to `layer` and gives its hash. A length that is not positive (or NaN) makes a
    // state that is always at its end (normalized time at least 1). Throws
    // std::out_of_range for a layer that does not exist.
    std::int32_t AddState(std::string_view name, float length, bool loop, int layer = 0);
    // Adds an empty layer and gives its index. There is always layer 0.
    int AddLayer();
    int layerCount() const noexcept { return static_cast<int>(layers_.size()); }

    // Makes the state with this hash current on `layer`, or with layer −1 on every layer that has
    // it, at `normalizedTime`: kKeepTime (or NaN) keeps the time of a state that is already
    // current and starts another from 0. False, and nothing changes, when no layer asked has the
    // state. Throws std::out_of_range for a layer below −1 or past the last.
    bool Play(std::int32_t stateHash, int layer = -1, float normalizedTime = kKeepTime);
    // Throws std::out_of_range for a layer that does not exist.
    AnimatorStateInfo GetCurrentStateInfo(int layer) const;

    // Moves every layer on by `seconds` of game time × speed (what each frame does).
    void Advance(double seconds);

    void OnFrame() override;

private:
    struct State {
        std::int32_t hash;  // of the name
        float length;  // seconds; not positive: always at its end
        bool loop;
    };
    struct Layer {
        std::vector<State> states;
        std::size_t current = 0;    // index in states (meaningless while there are none)
        double normalizedTime = 0;  // of the current state
    };

    const Layer& LayerAt(int layer) const;
    Layer& LayerAt(int layer) { return const_cast<Layer&>(std::as_const(*this).LayerAt(layer)); }
    static bool PlayOn(Layer& layer, std::int32_t stateHash, float normalizedTime);

    std::vector<Layer> layers_ = std::vector<Layer>(1);
};

}  // namespace qor::engine
