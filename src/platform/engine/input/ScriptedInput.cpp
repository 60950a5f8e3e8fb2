/*
 * Turns script text into a list of events sorted by frame, then plays that list into Input.
 * ParseInputScript cuts each line into words, finds the event's row in kSyntax, checks the
 * argument count and only then reads the arguments by kind. ScriptedInputFeeder walks the result
 * with a single cursor, next_, which works only because the list is sorted. Any bad line throws,
 * so a caller gets either the whole script or nothing.
 */
#include "platform/engine/input/ScriptedInput.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace qor::engine {

namespace {

struct Syntax {
    const char* name;
    InputEventKind kind;
    const char* args;  // what follows the event's name, for the messages; the count is its words
    int count;
};

// The parser's switch treats a kind it does not name as an optional id followed by coordinates,
// and position holds just two of them. A new event therefore needs a row here, a look at that
// switch, and a case in Feed.
constexpr Syntax kSyntax[] = {
    {"mouse-move", InputEventKind::MouseMove, "X Y", 2},     {"mouse-down", InputEventKind::MouseDown, "BUTTON", 1},
    {"mouse-up", InputEventKind::MouseUp, "BUTTON", 1},      {"touch-begin", InputEventKind::TouchBegin, "ID X Y", 3},
    {"touch-move", InputEventKind::TouchMove, "ID X Y", 3},  {"touch-end", InputEventKind::TouchEnd, "ID", 1},
    {"key-down", InputEventKind::KeyDown, "NAME", 1},        {"key-up", InputEventKind::KeyUp, "NAME", 1},
};

// Carriage returns count as blanks, so files with CRLF line ends parse the same. The returned
// views point into the caller's text and must not outlive it.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        // Trailing blanks leave start at the end of the line, and this test keeps them from adding
        // an empty word.
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The whole word must be consumed, so "12x" is refused, and so is a value that does not fit T.
template <class T>
bool Whole(std::string_view w, T& out) {
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), out);
    return ec == std::errc() && end == w.data() + w.size();
}

// from_chars also accepts "inf" and "nan", hence the extra finite test.
bool Number(std::string_view w, float& out) {
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), out);
    return ec == std::errc() && end == w.data() + w.size() && std::isfinite(out);
}

}  // namespace

std::vector<InputEvent> ParseInputScript(std::string_view text, std::string_view source) {
    std::vector<InputEvent> out;
    int lineNo = 0;
    std::size_t pos = 0;
    // The bound is <= because pos may equal the size after a final newline: "a\n" gives one more
    // pass over an empty line, which is skipped. A last line without a newline sets pos to size +
    // 1 and ends the loop.
    while (pos <= text.size()) {
        const std::size_t nl = text.find('\n', pos);
        const std::size_t len = nl == std::string_view::npos ? std::string_view::npos : nl - pos;
        const std::string_view line = text.substr(pos, len);
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        ++lineNo;
        const std::vector<std::string_view> w = Words(line);
        // The words are cut first, so a '#' may be indented. A '#' later in the line is not a
        // comment; it counts as an argument.
        if (w.empty() || w[0].front() == '#') continue;
        auto fail = [&](const std::string& what) {
            return InputScriptError(fmt::format("{}:{}: {}", source, lineNo, what));
        };
        InputEvent e;
        e.line = lineNo;
        if (!Whole(w[0], e.frame) || e.frame < 1)
            throw fail(fmt::format("the frame must be a whole number of 1 or more, got '{}'", w[0]));
        if (w.size() < 2) throw fail("expected '<frame> <event> [arguments]', got a frame alone");
        const Syntax* syntax = nullptr;
        for (const Syntax& s : kSyntax)
            if (w[1] == s.name) syntax = &s;
        if (!syntax) throw fail(fmt::format("unknown event '{}'", w[1]));
        // The frame and the event name are not arguments: "12 mouse-move 540 960" has four words
        // and gives 2.
        const int given = static_cast<int>(w.size()) - 2;
        if (given != syntax->count)
            throw fail(fmt::format("{} takes {} ({}), got {} argument(s)", syntax->name, syntax->args,
                                   syntax->count == 1 ? "one value" : fmt::format("{} values", syntax->count), given));
        e.kind = syntax->kind;
        switch (e.kind) {
        case InputEventKind::MouseDown:
        case InputEventKind::MouseUp:
            if (!Whole(w[2], e.number) || e.number < 0 || e.number >= kMouseButtons)
                throw fail(fmt::format("the mouse button must be 0, 1 or 2, got '{}'", w[2]));
            break;
        case InputEventKind::KeyDown:
        case InputEventKind::KeyUp:
            e.key = std::string(w[2]);
            break;
        default: {
            std::size_t i = 2;
            // The index advances only when an id is read. For mouse-move the position is in words
            // 2 and 3; for touch-begin the id is word 2 and the position words 3 and 4. For
            // touch-end the loop below has nothing left to read.
            if (e.kind != InputEventKind::MouseMove && !Whole(w[i++], e.number))
                throw fail(fmt::format("the finger id must be a whole number, got '{}'", w[2]));
            for (int axis = 0; i < w.size(); ++i, ++axis)
                if (!Number(w[i], e.position[axis]))
                    throw fail(fmt::format("the position must be two finite numbers, got '{}'", w[i]));
        }
        }
        out.push_back(std::move(e));
    }
    // Stability keeps events of one frame in line order, so a move written before a press is also
    // applied before it.
    std::stable_sort(out.begin(), out.end(),
                     [](const InputEvent& a, const InputEvent& b) { return a.frame < b.frame; });
    return out;
}

std::vector<InputEvent> LoadInputScript(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputScriptError(fmt::format("{}: cannot be read", path));
    std::ostringstream text;
    text << in.rdbuf();
    return ParseInputScript(text.str(), path);
}

void ScriptedInputFeeder::SetEvents(std::vector<InputEvent> events) {
    events_ = std::move(events);
    next_ = 0;
}

void ScriptedInputFeeder::Feed(Input& input, std::int64_t frame) {
    // Comparing with <= hands over events whose frame was missed instead of letting them block the
    // cursor. An unsorted list would hold back early events standing behind a later one.
    for (; next_ < events_.size() && events_[next_].frame <= frame; ++next_) {
        const InputEvent& e = events_[next_];
        switch (e.kind) {
        case InputEventKind::MouseMove: input.MoveMouse(e.position); break;
        case InputEventKind::MouseDown: input.PressMouse(e.number); break;
        case InputEventKind::MouseUp: input.ReleaseMouse(e.number); break;
        case InputEventKind::TouchBegin: input.BeginTouch(e.number, e.position); break;
        case InputEventKind::TouchMove: input.MoveTouch(e.number, e.position); break;
        case InputEventKind::TouchEnd: input.EndTouch(e.number); break;
        case InputEventKind::KeyDown: input.PressKey(e.key); break;
        case InputEventKind::KeyUp: input.ReleaseKey(e.key); break;
        }
    }
}

}  // namespace qor::engine
