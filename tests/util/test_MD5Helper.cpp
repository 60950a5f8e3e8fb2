/*
 * Checks that every way of getting an MD5 digest used here agrees: text, bytes, a whole file, a
 * range of a file and a stream fed in pieces must give the same digest for the same bytes. The
 * first test pins ComputeHash to fixed digests, and the larger tests then take ComputeHash as
 * their reference, so they prove agreement rather than the digest itself. Each test writes its
 * files into its own TempDir. Failures are told apart by the ErrorKind of the thrown
 * PlatformError.
 */
#include "util/MD5Helper.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/engine/core/Errors.h"
#include "support/TestSupport.h"

namespace qor::SystemExt {
namespace {

using engine::ErrorKind;
using test::TempDir;
using test::WriteFile;

std::span<const std::uint8_t> AsBytes(std::string_view s) {
    // The span only borrows the characters, so the string behind the view must live until the hash
    // call returns.
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Turns the throw into a value that a test can compare; an exception of another type passes
// through and fails the test.
ErrorKind KindThrownByFileHash(const std::string& path) {
    try {
        MD5Helper::ComputeFileHash(path);
    } catch (const engine::PlatformError& e) {
        return e.kind();
    }
    // The IO returned below equals the kind expected for a folder, so this recorded failure is
    // what catches a hash that wrongly succeeds there.
    ADD_FAILURE() << "no error for " << path;
    return ErrorKind::IO;
}

TEST(MD5, TextBytesAndFileGiveTheSameUpperCaseDigest) {
    TempDir t;
    const std::pair<std::string, std::string> rows[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"The quick brown fox jumps over the lazy dog", "9E107D9D372BB6826BD81D3542A419D6"},
        {"h\xC3\xA9llo \xE4\xB8\x96\xE7\x95\x8C", "43BC99102CE99A607B562E210927AB2C"},  // UTF-8 text
    };
    for (const auto& [text, digest] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(MD5Helper::ComputeHash(text), digest);
        EXPECT_EQ(MD5Helper::ComputeHash(AsBytes(text)), digest);
        WriteFile(t / "f", text);
        EXPECT_EQ(MD5Helper::ComputeFileHash(t / "f"), digest);
    }
}

TEST(MD5, FileHashStreamsAcrossBlockBoundaries) {
    TempDir t;
    constexpr std::size_t kBlock = 64 * 1024;
    // The sizes are 65535, 65536, 65537 and 196625 bytes: just short of a block, exact, one over,
    // and three blocks with a tail.
    for (const std::size_t size : {kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 17}) {
        SCOPED_TRACE(size);
        std::string contents(size, '\0');
        // i * 131 alone repeats every 256 bytes; i / 251 makes the blocks differ (byte 0 is 0,
        // byte 65536 is 261 & 0xFF = 5), so a block read twice or out of order changes the digest.
        for (std::size_t i = 0; i < size; ++i) contents[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
        WriteFile(t / "big.bin", contents);
        EXPECT_EQ(MD5Helper::ComputeFileHash(t / "big.bin"), MD5Helper::ComputeHash(AsBytes(contents)));
    }
}

TEST(MD5, FileHashFailsForWhatIsNotAReadableFile) {
    TempDir t;
    std::filesystem::create_directories(t / "folder");
    EXPECT_EQ(KindThrownByFileHash(t / "missing"), ErrorKind::NotFound);
    EXPECT_EQ(KindThrownByFileHash(t / "nodir/missing"), ErrorKind::NotFound);
    EXPECT_EQ(KindThrownByFileHash(t / "folder"), ErrorKind::IO);
}

// A range of a file (a packed file's contents) hashes like the same bytes on their own, across
// block boundaries; a range past the file's end or a missing file is an error, not a digest.
TEST(MD5, FileRangeHashTakesExactlyTheRange) {
    TempDir t;
    constexpr std::size_t kBlock = 64 * 1024;
    std::string contents(3 * kBlock + 17, '\0');
    for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    WriteFile(t / "pack.bin", contents);
    // The fourth range runs from 65533 to 196614 and so crosses three block boundaries; the first
    // and last are empty, and an empty range right at the file's end is valid.
    const std::pair<std::size_t, std::size_t> ranges[] = {{0, 0}, {20, 5}, {7, kBlock}, {kBlock - 3, 2 * kBlock + 9},
                                                          {0, contents.size()}, {contents.size(), 0}};
    for (const auto& [offset, length] : ranges) {
        SCOPED_TRACE(std::to_string(offset) + "+" + std::to_string(length));
        EXPECT_EQ(MD5Helper::ComputeFileRangeHash(t / "pack.bin", offset, length),
                  MD5Helper::ComputeHash(AsBytes(std::string_view(contents).substr(offset, length))));
    }
    const auto kindThrown = [&](const std::string& path, std::uint64_t offset, std::uint64_t length) {
        try {
            MD5Helper::ComputeFileRangeHash(path, offset, length);
        } catch (const engine::PlatformError& e) {
            return e.kind();
        }
        ADD_FAILURE() << "no error for " << path << " " << offset << "+" << length;
        return ErrorKind::InvalidArgument;
    };
    // Starts four bytes before the end and asks for five, so it is a single byte too long.
    EXPECT_EQ(kindThrown(t / "pack.bin", contents.size() - 4, 5), ErrorKind::IO);
    EXPECT_EQ(kindThrown(t / "missing", 0, 1), ErrorKind::NotFound);
}

// Pieces given one after another, a file's kept start among them, give the digest of the whole;
// Final starts again, Reset forgets; a file shorter than the bytes asked for is an error.
TEST(MD5, StreamGivesTheDigestOfThePiecesTogether) {
    TempDir t;
    constexpr std::size_t kBlock = 64 * 1024;
    std::string contents(2 * kBlock + 33, '\0');
    for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    WriteFile(t / "part.bin", contents);
    const int fd = ::open((t / "part.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    MD5Stream md5;
    // With kept equal to the whole size the loop below adds nothing, and the digest comes from the
    // descriptor alone.
    for (const std::size_t kept : {std::size_t{0}, std::size_t{1}, kBlock, kBlock + 5, contents.size()}) {
        SCOPED_TRACE(kept);
        md5.Update("bytes a Reset forgets");
        md5.Reset();
        md5.UpdateFromDescriptor(fd, kept, "part.bin");
        // substr cuts the last piece short: with kept 0 there are 131 pieces of 1000 bytes and one
        // of 105.
        for (std::size_t at = kept; at < contents.size(); at += 1000)
            md5.Update(std::string_view(contents).substr(at, 1000));
        EXPECT_EQ(md5.Final(), MD5Helper::ComputeHash(contents));
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);  // positioned reads only
    }
    EXPECT_EQ(md5.Final(), "D41D8CD98F00B204E9800998ECF8427E");  // nothing since the last Final
    try {
        md5.UpdateFromDescriptor(fd, contents.size() + 1, "part.bin");
        ADD_FAILURE() << "no error for a file shorter than the bytes asked for";
    } catch (const engine::PlatformError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::IO);
        // A descriptor carries no name, so the message can only name the file through the argument
        // passed in.
        EXPECT_NE(std::string(e.what()).find("part.bin"), std::string::npos) << e.what();
    }
    ::close(fd);
}

}  // namespace
}  // namespace qor::SystemExt
