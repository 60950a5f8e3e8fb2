// One reader's side of the console: runs the Lua lines it is fed, one at a time, as the lua
// program's prompt does. A line is tried as "return <line>" first (its values are shown), then
// as a statement; input that ends too soon (a syntax error at "<eof>") waits for the next line;
// an error is shown with its traceback and the state goes on. What the line prints goes into
// the outcome too. Main thread of the state.
#pragma once

#include <string>
#include <string_view>

#include <lua.hpp>

#include "console/Describe.h"

namespace qor::console {

class Repl {
public:
    explicit Repl(DescribeOptions describe = {}) : describe_(describe) {}

    struct Outcome {
        std::string text;   // what to show: printed lines, the values (tab-separated) or the
                            // error, each line ending in '\n'; empty: nothing to show
        bool more = false;  // the input is incomplete: the next line continues it
    };

    // Runs `line` (or adds it to the input waiting for its end) in L. The stack is left as found.
    Outcome Feed(lua_State* L, std::string_view line);
    // Forgets incomplete input.
    void Reset() { pending_.clear(); }
    bool pending() const noexcept { return !pending_.empty(); }

    static constexpr const char* kChunkName = "=console";  // names the lines in messages

private:
    DescribeOptions describe_;
    std::string pending_;  // lines of an incomplete chunk, joined by '\n'; empty: none
};

}  // namespace qor::console
