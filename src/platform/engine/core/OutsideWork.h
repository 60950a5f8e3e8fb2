// Work the game waits on outside its frames (downloads, the hot update, web requests), counted
// while it runs on its worker thread. A fixed-step clock, whose frames otherwise follow each
// other as fast as they can, paces its frames to real time while any is pending
// (EngineConfig::paceOutsideWork), so that waits measured in real time by that work take as many
// frames as they would on a device; the host names what was still pending when a run ends.
// Thread-safe.
#pragma once

#include <string>
#include <vector>

namespace qor::engine {

class OutsideWork {
public:
    // Counts one piece of work named `what` ("a download") from construction to destruction;
    // a moved-from token counts nothing.
    class Token {
    public:
        explicit Token(std::string what);
        ~Token();
        Token(Token&& other) noexcept;
        Token& operator=(Token&&) = delete;
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;

    private:
        std::string what_;  // empty: moved from
    };

    static bool Pending() noexcept;
    // What is pending, in order of name: "a download (2 of them), the hot update"; empty: nothing.
    static std::string Describe();
};

}  // namespace qor::engine
