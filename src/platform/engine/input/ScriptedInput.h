// Scripted input: a text file of input events by frame, its parser, and the feeder component
// that puts the events into the engine's input state (Input.h) at their frames. The tests and
// `qorhost run --input FILE` drive the game with it.
//
// Format: one event a line, `<frame> <event> [arguments]`, separated by blanks. Blank lines
// and lines starting with `#` are skipped. <frame> is the engine's frame count (the first frame
// is 1): the event is seen in that frame. Lines may come in any order; events of one frame
// apply in the order of their lines. Positions are screen pixels from the bottom-left corner.
//   <frame> mouse-move X Y            the mouse moves to (X, Y)
//   <frame> mouse-down B              mouse button B (0 primary, 1 secondary, 2 middle) goes down
//   <frame> mouse-up B                ... goes up
//   <frame> touch-begin ID X Y        finger ID (an integer) touches at (X, Y)
//   <frame> touch-move ID X Y         finger ID moves to (X, Y)
//   <frame> touch-end ID              finger ID is lifted
//   <frame> key-down NAME             key NAME (any word, e.g. submit, cancel, left) goes down
//   <frame> key-up NAME               ... goes up
// Example: `12 mouse-move 540 960`, `12 mouse-down 0`, `13 mouse-up 0` (a click in frame 12/13).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "platform/engine/input/Input.h"

namespace qor::engine {

enum class InputEventKind { MouseMove, MouseDown, MouseUp, TouchBegin, TouchMove, TouchEnd, KeyDown, KeyUp };

struct InputEvent {
    std::int64_t frame = 1;     // the frame that sees it
    InputEventKind kind = InputEventKind::MouseMove;
    int number = 0;             // mouse button or finger id
    glm::vec2 position{0.0f};   // mouse and touch positions
    std::string key{};          // key name
    int line = 0;               // line of the file it came from
};

// A line that is not an event: the message is "<source>:<line>: <what is wrong>".
class InputScriptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The events of a script text, sorted by frame (stable). Throws InputScriptError at the first
// bad line; `source` names the text in the message.
std::vector<InputEvent> ParseInputScript(std::string_view text, std::string_view source = "input");
// The same for a file; one that cannot be read is an InputScriptError naming it.
std::vector<InputEvent> LoadInputScript(const std::string& path);

// Gives the input state its events at their frames; an event whose frame has passed when the
// feeder first runs is given at once.
class ScriptedInputFeeder final : public InputFeeder {
public:
    void SetEvents(std::vector<InputEvent> events);  // sorted by frame, as the parser gives them
    std::size_t remaining() const noexcept { return events_.size() - next_; }
    void Feed(Input& input, std::int64_t frame) override;

private:
    std::vector<InputEvent> events_;
    std::size_t next_ = 0;  // the first event not yet given
};

}  // namespace qor::engine
