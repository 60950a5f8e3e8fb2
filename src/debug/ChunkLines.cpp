/*
 * Walks a Lua 5.3 binary dump from front to back and collects the line numbers in its functions'
 * line tables. Header has to run first, because it stores the type sizes that Function needs to
 * step over the rest. The readers share one position and check the bytes left before they advance
 * it, so a truncated dump ends in false, and CodeLines then returns nothing rather than a partial
 * set.
 */
#include "debug/ChunkLines.h"

#include <cstdint>
#include <cstring>

namespace qor::debug {

namespace {

class DumpReader {
public:
    explicit DumpReader(std::string_view dump) : data_(dump) {}

    bool Header() {
        static constexpr char kStart[] = "\x1bLua\x53\x00\x19\x93\r\n\x1a\n";
        if (!Take(sizeof kStart - 1) || std::memcmp(data_.data(), kStart, sizeof kStart - 1) != 0) return false;
        const std::size_t at = sizeof kStart - 1;
        if (data_.size() < at + 5) return false;
        intSize_ = static_cast<unsigned char>(data_[at]);
        sizeTSize_ = static_cast<unsigned char>(data_[at + 1]);
        instructionSize_ = static_cast<unsigned char>(data_[at + 2]);
        integerSize_ = static_cast<unsigned char>(data_[at + 3]);
        numberSize_ = static_cast<unsigned char>(data_[at + 4]);
        // Int reads straight into an int and String copies a size into 8 bytes, so dumps with
        // other sizes cannot be read here.
        if (intSize_ != sizeof(int) || sizeTSize_ > 8) return false;
        pos_ = at + 5;
        return Skip(integerSize_) && Skip(numberSize_) && Skip(1);  // the check values, the upvalue count
    }

    // One function and its nested ones; their lines go to `lines`.
    bool Function(std::set<int>& lines, int depth = 0) {
        if (depth > 200) return false;  // the loader's own nesting bound is lower
        int n = 0;
        // The fixed part after the source name is two ints and three bytes, 11 bytes with a 4-byte
        // int.
        if (!String() || !Skip(2 * intSize_ + 3) || !Int(n) || !Skip(Count(n) * instructionSize_)) return false;
        if (!Int(n)) return false;
        for (int i = 0; i < n; ++i) {
            if (!Take(1)) return false;
            const auto type = static_cast<unsigned char>(data_[pos_++]);
            // An unknown type has an unknown length, so nothing after it could be located and the
            // read fails.
            const bool ok = type == 0    ? true
                            : type == 1  ? Skip(1)
                            : type == 3  ? Skip(numberSize_)
                            : type == 19 ? Skip(integerSize_)
                            : (type == 4 || type == 20) ? String()
                                                        : false;
            if (!ok) return false;
        }
        if (!Int(n) || !Skip(Count(n) * 2) || !Int(n)) return false;
        for (int i = 0; i < n; ++i)
            if (!Function(lines, depth + 1)) return false;
        // A dump stripped of debug information has a count of 0 here and adds no lines.
        if (!Int(n)) return false;
        for (int i = 0; i < n; ++i) {
            int line = 0;
            if (!Int(line)) return false;
            lines.insert(line);
        }
        // Locals and upvalue names hold no lines but must still be stepped over, as a nested
        // function is followed directly by its parent's remaining data.
        if (!Int(n)) return false;
        for (int i = 0; i < n; ++i)
            if (!String() || !Skip(2 * intSize_)) return false;
        if (!Int(n)) return false;
        for (int i = 0; i < n; ++i)
            if (!String()) return false;
        return true;
    }

private:
    // A negative count becomes a size that Take refuses, small enough that doubling it for the
    // upvalues does not overflow.
    static std::size_t Count(int n) { return n < 0 ? SIZE_MAX / 16 : static_cast<std::size_t>(n); }
    // Written as a subtraction because pos_ + n could wrap for a huge n, while pos_ never passes
    // the end.
    bool Take(std::size_t n) const { return n <= data_.size() - pos_; }
    bool Skip(std::size_t n) {
        if (!Take(n)) return false;
        pos_ += n;
        return true;
    }
    bool Int(int& out) {
        if (!Take(sizeof out)) return false;
        std::memcpy(&out, data_.data() + pos_, sizeof out);
        pos_ += sizeof out;
        return true;
    }
    bool String() {
        if (!Take(1)) return false;
        std::uint64_t size = static_cast<unsigned char>(data_[pos_++]);
        if (size == 0xFF) {
            if (!Take(sizeTSize_)) return false;
            // Cleared first, so the upper bytes are zero when the dump's size_t is shorter than 8
            // bytes.
            size = 0;
            std::memcpy(&size, data_.data() + pos_, sizeTSize_);  // little-endian, as written here
            pos_ += sizeTSize_;
        }
        // A stored size of 6 means 5 bytes to skip; 0 means no string, and nothing follows.
        return size == 0 || Skip(static_cast<std::size_t>(size - 1));
    }

    std::string_view data_;
    std::size_t pos_ = 0;
    std::size_t intSize_ = 0, sizeTSize_ = 0, instructionSize_ = 0, integerSize_ = 0, numberSize_ = 0;
};

}  // namespace

std::optional<std::set<int>> CodeLines(std::string_view dump) {
    DumpReader reader(dump);
    std::set<int> lines;
    if (!reader.Header() || !reader.Function(lines)) return std::nullopt;
    return lines;
}

}  // namespace qor::debug
