/*
 * Keeps a count of running work per name in one map, guarded by one mutex. A token adds one to its
 * name when built and takes it off when destroyed. Entries leave the map at zero, so a non-empty
 * map means work is pending.
 */
#include "platform/engine/core/OutsideWork.h"

#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>

namespace qor::engine {

namespace {

std::mutex m;
std::map<std::string, int>& Counts() {  // under m
    static std::map<std::string, int> counts;
    return counts;
}

}  // namespace

OutsideWork::Token::Token(std::string what) : what_(std::move(what)) {
    // An empty name marks a moved-from token, whose destructor skips the count; unnamed work would
    // never be counted off.
    if (what_.empty()) what_ = "outside work";
    std::lock_guard lock(m);
    ++Counts()[what_];
}

OutsideWork::Token::~Token() {
    if (what_.empty()) return;
    std::lock_guard lock(m);
    auto& counts = Counts();
    if (const auto it = counts.find(what_); it != counts.end() && --it->second <= 0) counts.erase(it);
}

OutsideWork::Token::Token(Token&& other) noexcept : what_(std::exchange(other.what_, {})) {}

bool OutsideWork::Pending() noexcept {
    std::lock_guard lock(m);
    return !Counts().empty();
}

std::string OutsideWork::Describe() {
    std::lock_guard lock(m);
    std::string out;
    for (const auto& [what, n] : Counts())
        out += fmt::format("{}{}{}", out.empty() ? "" : ", ", what, n > 1 ? fmt::format(" ({} of them)", n) : "");
    return out;
}

}  // namespace qor::engine
