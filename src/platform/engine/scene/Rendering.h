// Rendering state of the engine stand-in that is not a component: materials (named float
// properties; the scene's sky is one, Engine::skyMaterial) and the camera-shake facility
// (Engine::cameraShake), which records the shakes asked of it.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <glm/glm.hpp>

namespace qor::engine {

// A material's name and float properties. A value: a copy starts equal and then changes on its
// own, which is how a component turns a private copy of a shared material.
class Material {
public:
    Material() = default;
    explicit Material(std::string name) : name_(std::move(name)) {}

    const std::string& name() const noexcept { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }

    bool HasProperty(std::string_view property) const;
    // 0 for a property the material does not have.
    float GetFloat(std::string_view property) const;
    // Sets the property, adding it when the material does not have it yet.
    void SetFloat(std::string_view property, float value);

private:
    std::string name_;
    std::map<std::string, float, std::less<>> floats_;  // by exact property name
};

// One shake asked of the cameras.
struct ShakeRequest {
    int numberOfShakes = 0;
    glm::vec3 positionAmplitude{0.0f};  // world units on each axis
    glm::vec3 rotationAmplitude{0.0f};  // degrees about each axis
    float distance = 0;                 // size of one shake
    float speed = 0;                    // shakes per second
    float decay = 0;                    // how much each shake is smaller than the one before
    float uiShakeFactor = 0;            // how much the screen UI shakes with the cameras
    bool multiplyByTimeScale = false;   // runs on game time (true) or real time

    bool operator==(const ShakeRequest&) const = default;
};

// Records shakes in order of asking; the cameras are not moved.
class CameraShake {
public:
    // The most recent requests kept; older ones are dropped first.
    static constexpr std::size_t kMaxRecorded = 1024;

    void Shake(const ShakeRequest& request);
    const std::deque<ShakeRequest>& requests() const noexcept { return requests_; }
    void ClearRequests() noexcept { requests_.clear(); }

private:
    std::deque<ShakeRequest> requests_;  // oldest first
};

}  // namespace qor::engine
