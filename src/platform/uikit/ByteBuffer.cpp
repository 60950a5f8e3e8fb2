// The positioned reader: bounds-checked little-endian reads over a description's bytes.
#include "platform/uikit/ByteBuffer.h"

#include <algorithm>
#include <limits>

namespace qor::uikit {

// The budget counts 16 bytes more than the data holds, so even an empty description gets 32 * 16 =
// 512 units for position changes and zero-length steps; 100 bytes give 32 * 116 = 3712. The
// product is 64-bit, so it cannot overflow before the body checks the size.
ByteBuffer::ByteBuffer(std::span<const std::uint8_t> data, const std::vector<std::string>* strings,
                       std::string context)
    : data_(data),
      strings_(strings),
      context_(std::move(context)),
      budget_(kReadPasses * (static_cast<std::int64_t>(data.size()) + 16)) {
    // Positions are ints and size() narrows to int, so a larger buffer would report a wrong size
    // to each later bounds check.
    if (data_.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        Fail("description data of " + std::to_string(data_.size()) + " bytes is too large");
}

ByteBuffer::ByteBuffer(std::span<const std::uint8_t> data, const std::vector<std::string>* strings,
                       std::function<std::string()> lazyContext)
    : data_(data),
      strings_(strings),
      lazyContext_(std::move(lazyContext)),
      budget_(kReadPasses * (static_cast<std::int64_t>(data.size()) + 16)) {
    if (data_.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        Fail("description data of " + std::to_string(data_.size()) + " bytes is too large");
}

void ByteBuffer::Fail(const std::string& what) const { throw DescriptionError(context() + ": " + what); }

void ByteBuffer::FailBudget() const {
    Fail("reading goes on past " + std::to_string(kReadPasses) + " times the data's size (" +
         std::to_string(size()) + " bytes): the description loops");
}

void ByteBuffer::FailNeed(int n, const char* what) const {
    if (n < 0) Fail(std::string("negative length ") + std::to_string(n) + " for " + what);
    Fail(std::string(what) + " of " + std::to_string(n) + " bytes at " + std::to_string(pos_) +
         " runs past the end (" + std::to_string(size()) + " bytes)");
}

// The end itself is accepted, though a read of one or more bytes there fails in Need.
void ByteBuffer::SetPosition(int pos) {
    if (pos < 0 || pos > size())
        Fail("position " + std::to_string(pos) + " outside the data (" + std::to_string(size()) + " bytes)");
    // Moving reads nothing, so without this charge a walk that only jumps about would never
    // exhaust the budget.
    Spend(1);
    pos_ = pos;
}

bool ByteBuffer::Seek(int indexTablePos, int blockIndex) {
    const int saved = pos_;
    SetPosition(indexTablePos);
    const int count = ReadByte();
    if (blockIndex < 0 || blockIndex >= count) {
        // The position is put back directly, which cannot throw; the work already spent is not
        // refunded.
        pos_ = saved;
        return false;
    }
    // Entry i starts 1 + 4 * i bytes into the record: for block 2 this skips 8 bytes past the
    // count, to offset 9.
    Skip(4 * blockIndex);
    const std::int32_t offset = ReadInt();
    if (offset == 0) {
        pos_ = saved;
        return false;
    }
    // With 3 blocks the table fills 13 bytes, so 13 is the smallest offset that does not point
    // into the table. Comparing with size() - indexTablePos avoids the sum indexTablePos + offset,
    // which could overflow on a damaged offset.
    if (offset < 1 + 4 * count || offset > size() - indexTablePos)
        Fail("block " + std::to_string(blockIndex) + " of the record at " + std::to_string(indexTablePos) +
             " has offset " + std::to_string(offset) + " outside the data (" + std::to_string(size()) + " bytes)");
    pos_ = indexTablePos + offset;
    return true;
}

int ByteBuffer::ReadLength() {
    const int at = pos_;
    const int n = ReadShort();
    if (n < 0) Fail("negative entry length " + std::to_string(n) + " at " + std::to_string(at));
    // This only checks that the entry fits; the position stays just after the length, where the
    // caller notes it. Zero is a valid length.
    Need(n, "an entry");
    return n;
}

std::optional<std::uint16_t> ByteBuffer::ReadRef() {
    const int at = pos_;
    // The cast makes the reference unsigned: bytes FF FF read as -1 and become 65535, which is
    // kNoString, and indexes above 32767 stay usable.
    const auto index = static_cast<std::uint16_t>(ReadShort());
    if (index == kNoString) return std::nullopt;
    const std::size_t count = strings_ ? strings_->size() : 0;
    if (index >= count)
        Fail("string reference " + std::to_string(index) + " at " + std::to_string(at) +
             " outside the string table (" + std::to_string(count) + " strings)");
    return index;
}

std::optional<std::string_view> ByteBuffer::ReadS() {
    const std::optional<std::uint16_t> index = ReadRef();
    if (!index) return std::nullopt;
    // An index from ReadRef implies a non-null strings_, since a null table counts as 0 strings
    // and makes ReadRef throw. The view points into the table and copies nothing.
    return std::string_view((*strings_)[*index]);
}

std::span<const std::uint8_t> ByteBuffer::ReadBytes(int n) {
    Need(n, "a run of bytes");
    // A zero-length run still costs 1, so a loop of empty reads ends too. The returned span
    // borrows the reader's data.
    Spend(std::max(n, 1));
    const auto bytes = data_.subspan(static_cast<std::size_t>(pos_), static_cast<std::size_t>(n));
    pos_ += n;
    return bytes;
}

void ByteBuffer::Skip(int n) {
    Need(n, "a skip");
    Spend(std::max(n, 1));
    pos_ += n;
}

}  // namespace qor::uikit
