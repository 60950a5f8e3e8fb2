// The positioned reader of a package item's description data, and that data's record format.
// Every read is checked against the buffer; a damaged description throws DescriptionError
// naming the package and item, never reads past the end.
//
// All integers are little-endian and signed unless said otherwise.
//
// Primitives
//   byte      1 byte
//   bool      1 byte, 0 false, anything else true
//   short     2 bytes (int16)
//   int       4 bytes (int32)
//   string    2 bytes: an index into the package's string table (uint16); 0xFFFF is
//             "no string". Any other index must be below the table's size.
//
// Record: a run of blocks with a table in front, at some position P of the data:
//   P+0        byte   block count B (0..255)
//   P+1+4*i    int    offset of block i from P; 0: block i is absent; else 1+4*B <= offset
//                     <= the data's end - P
//   Seek(P, i) goes to block i and says true, or says false for i >= B or an absent block.
//
// Lists inside a block are a short count followed by entries that each start with a short
// length L (the bytes after the length); a reader notes the position Q after L and goes to
// Q + L for the next entry, so an entry may hold more than a reader knows of.
// A negative L would send a walk backwards for ever (a font's glyph count is 32-bit): read
// lengths with ReadLength, which refuses them. Whatever the caller does, one reader does at
// most kReadPasses times its data's size of work (bytes read or skipped, seeks, position
// changes) and then throws: a description whose walk loops is damage too. Make a reader per walk.
//
// An item's data by item type (other types: empty, or anything; nobody reads it):
//
// Component (the item's data is one record)
//   block 0  int width, int height
//   block 1  controllers: short count; each: short L, string name, short page count,
//            each page: string id, string name
//   block 2  children: short count; each: short L, then the child's record (below) of L bytes
//   block 6  the component's own extension, by the item's object kind:
//              combo box (13): string drop-down component URL
//              button (12):    byte button mode (0 common, 1 check, 2 radio), string sound URL
//
// Child record (one per child, inside block 2 of its component)
//   block 0  byte object kind, string source item id (none: built in), string source package
//            id (none: the component's own package), string name, int x, int y, int width,
//            int height
//   block 2  gears: short count; each: short L, byte gear type, short controller index,
//            short page count, each page: string page id and, when that is present, string
//            value; then bool has-default and, when true, string default value.
//            Gear type 7 switches the icon by controller page: values are URLs.
//   block 5  loader (4): string content URL
//            text, rich text, input text (6, 7, 8): string font (a "ui://" URL or a font name)
//   block 6  the settings applied after the child is placed; first byte is their kind:
//              combo box: byte 13, short item count, each: short L, string text, string value,
//                         string icon URL; then string title, string icon URL
//              button:    byte 12, string title, string selected title, string icon URL,
//                         string selected icon URL, bool has-colour [int RGBA colour],
//                         int font size, short controller index, string page id,
//                         string sound URL
//              label:     byte 11, string title, string icon URL
//   block 8  list and tree (10, 17): string default item URL, short item count, each: short L,
//            string item URL, string title, string selected title, string icon URL,
//            string selected icon URL
//
// Movie clip (one record)
//   block 0  int frame interval (ms), bool swing, int repeat delay (ms)
//   block 1  frames: short count; each: short L, int x, int y, int width, int height,
//            int extra delay (ms), string sprite id (none: an empty frame)
//
// Font (one record)
//   block 0  bool drawn from one sprite (the sprite whose id is the font item's id), int size,
//            int line height
//   block 1  glyphs: int count; each: short L, short character (UTF-16 unit), string image
//            item id (none: no image), int x, int y, int width, int height, int advance
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/core/Errors.h"

namespace qor::uikit {

// A damaged package or description: what() is "<context>: <what is wrong>", the context naming
// the package and item (`package "Main" item "btnPlay"`).
class DescriptionError : public engine::PlatformError {
public:
    explicit DescriptionError(const std::string& message)
        : engine::PlatformError(engine::ErrorKind::InvalidArgument, message) {}
};

inline constexpr std::uint16_t kNoString = 0xFFFF;  // the string reference "no string"
inline constexpr int kReadPasses = 32;  // work budget of a reader, in multiples of its data's size

class ByteBuffer {
public:
    // `data` and `strings` (may be null: then every present string reference is damage) must
    // outlive the reader. `context` starts every error text.
    explicit ByteBuffer(std::span<const std::uint8_t> data, const std::vector<std::string>* strings,
                        std::string context);
    // The same with a context made only when an error needs it (a reader is made per walk of an
    // item: the text would cost more than the reads).
    ByteBuffer(std::span<const std::uint8_t> data, const std::vector<std::string>* strings,
               std::function<std::string()> lazyContext);

    int position() const { return pos_; }
    int size() const { return static_cast<int>(data_.size()); }
    std::string context() const { return lazyContext_ ? lazyContext_() : context_; }
    // Any position from 0 to size(); others throw.
    void SetPosition(int pos);
    // To block `blockIndex` of the record at `indexTablePos`; false (position unchanged) when
    // the record has no such block.
    bool Seek(int indexTablePos, int blockIndex);

    std::uint8_t ReadByte();
    bool ReadBool();
    std::int16_t ReadShort();
    std::int32_t ReadInt();
    // The 16-bit length of the list entry that follows: DescriptionError when it is negative
    // or the entry runs past the end (ReadShort reads the same bytes unchecked).
    int ReadLength();
    // A string reference: none for "no string".
    std::optional<std::string_view> ReadS();
    // The same as its index into the string table (checked as ReadS checks it).
    std::optional<std::uint16_t> ReadRef();
    // `n` raw bytes (used for the string table of a package file).
    std::span<const std::uint8_t> ReadBytes(int n);
    void Skip(int n);

    // Throws DescriptionError "<context>: <what>".
    [[noreturn]] void Fail(const std::string& what) const;

private:
    // The checks of every read, inline; their failures are out of line.
    void Need(int n, const char* what) const {
        if (n < 0 || n > size() - pos_) [[unlikely]]
            FailNeed(n, what);
    }
    void Spend(std::int64_t units) {
        budget_ -= units;
        if (budget_ < 0) [[unlikely]]
            FailBudget();
    }
    [[noreturn]] void FailNeed(int n, const char* what) const;
    [[noreturn]] void FailBudget() const;

    std::span<const std::uint8_t> data_;
    const std::vector<std::string>* strings_;
    std::string context_;
    std::function<std::string()> lazyContext_;  // set: context_ is unused
    int pos_ = 0;  // 0..size()
    std::int64_t budget_;  // work left before the reader refuses: see kReadPasses
};

inline std::uint8_t ByteBuffer::ReadByte() {
    Need(1, "a byte");
    Spend(1);
    return data_[static_cast<std::size_t>(pos_++)];
}

inline bool ByteBuffer::ReadBool() { return ReadByte() != 0; }

inline std::int16_t ByteBuffer::ReadShort() {
    Need(2, "a 16-bit integer");
    Spend(2);
    const std::size_t at = static_cast<std::size_t>(pos_);
    const auto v = static_cast<std::uint16_t>(data_[at] | (data_[at + 1] << 8));
    pos_ += 2;
    return static_cast<std::int16_t>(v);
}

inline std::int32_t ByteBuffer::ReadInt() {
    Need(4, "a 32-bit integer");
    Spend(4);
    const std::size_t at = static_cast<std::size_t>(pos_);
    const std::uint32_t v = std::uint32_t(data_[at]) | std::uint32_t(data_[at + 1]) << 8 |
                            std::uint32_t(data_[at + 2]) << 16 | std::uint32_t(data_[at + 3]) << 24;
    pos_ += 4;
    return static_cast<std::int32_t>(v);
}

}  // namespace qor::uikit
