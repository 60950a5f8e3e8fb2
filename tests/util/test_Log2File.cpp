// The scrambled log files: rotation that touches only its own names, one batch a frame, the line
// format read back with the key, main-thread messages only, and a folder that cannot be used.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "platform/engine/core/Log.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"
#include "support/TestSupport.h"
#include "util/Log2File.h"

#include <fmt/format.h>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// 2023-12-31 23:59:07 local time.
system_clock::time_point Fixed() {
    // tm counts years from 1900 and months from 0, so December is 11. The -1 lets mktime work out
    // daylight saving itself; a wrong fixed value could shift the hour the tests expect.
    std::tm t{};
    t.tm_year = 2023 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 7;
    t.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&t));
}

class Log2FileTest : public EngineTest {
protected:
    std::string logs(std::string_view name = {}) const { return data("logs/" + std::string(name)); }
    // The clock must be set before the frame runs, because the writer takes the time for its file
    // name when it starts in that frame.
    Log2File& Start() {
        Log2File& writer = engine_->CreateObject("log").Add<Log2File>();
        writer.clock = Fixed;
        RunFrames(1);  // started
        return writer;
    }
    // Scramble works in place and undoes itself when applied again with the same keys, so a copy
    // of the file's bytes is turned back into text here.
    std::string Descrambled(const std::string& path) const {
        std::string text = ReadFile(path);
        Log2File::Scramble({reinterpret_cast<std::uint8_t*>(text.data()), text.size()}, Log2File::Keys);
        return text;
    }
};

TEST_F(Log2FileTest, RotationKeepsNineOfItsOwnAndNeverTouchesOtherNames) {
    // Days are padded to two digits so that name order, writing order and date order agree. Of the
    // twelve files, days 1 to 3 must go and days 4 to 12, nine files, must stay beside the new
    // one.
    for (int day = 1; day <= 12; ++day)
        WriteFile(logs("log-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "-2023-10-00-00.txt"), "x");
    WriteFile(logs("notes.txt"), "mine");
    WriteFile(logs("log-12-31-2023-10-00-00.log"), "not a .txt");
    const Log2File& writer = Start();
    EXPECT_EQ(writer.path(), logs() + "/log-12-31-2023-23-59-07.txt");  // "{0}/log-{1}.txt": two slashes
    for (int day = 1; day <= 3; ++day) EXPECT_FALSE(fs::exists(logs("log-01-0" + std::to_string(day) + "-2023-10-00-00.txt")));
    for (int day = 4; day <= 12; ++day)
        EXPECT_TRUE(fs::exists(logs("log-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "-2023-10-00-00.txt")));
    EXPECT_TRUE(fs::exists(logs("notes.txt")));
    EXPECT_TRUE(fs::exists(logs("log-12-31-2023-10-00-00.log")));
    EXPECT_TRUE(fs::exists(writer.path()));
}

TEST_F(Log2FileTest, LinesAreWrittenOnceAFrameAndReadBackWithTheKey) {
    const Log2File& writer = Start();
    RunFrames(1);
    // file_size throws for a missing file, so this also shows that the file is created at start,
    // before any message.
    EXPECT_EQ(fs::file_size(writer.path()), 0u);  // a frame without messages writes nothing
    engine::Log::Info("hello");
    engine::Log::Error("héllo, wörld");
    // The join makes sure the worker's message was logged before the next frame, so its absence
    // below comes from its thread and not from timing.
    std::thread([] { engine::Log::Info("from a worker"); }).join();
    EXPECT_EQ(fs::file_size(writer.path()), 0u);  // queued until the frame
    RunFrames(1);
    const std::string raw = ReadFile(writer.path());
    EXPECT_EQ(raw.find("hello"), std::string::npos);  // scrambled on disk
    EXPECT_EQ(Descrambled(writer.path()), "[12/31/2023 23:59:07] hello\n[12/31/2023 23:59:07] héllo, wörld\n");
}

// Each line is stamped with its own second of the clock: steps within a second keep the stamp,
// a step into another second (forward or back) changes it.
TEST_F(Log2FileTest, EachLineTakesTheSecondItsClockShows) {
    Log2File& writer = Start();
    const std::pair<milliseconds, const char*> steps[] = {
        {milliseconds(0), "23:59:07"},    {milliseconds(999), "23:59:07"}, {milliseconds(1000), "23:59:08"},
        {milliseconds(1500), "23:59:08"}, {milliseconds(-1), "23:59:06"},  {milliseconds(0), "23:59:07"},
        {milliseconds(53'000), "00:00:00"},
    };
    std::string expected;
    for (const auto& [step, stamp] : steps) {
        writer.clock = [step = step] { return Fixed() + step; };
        engine::Log::Info("at {}", step.count());
        const std::string day = std::string(stamp) == "00:00:00" ? "01/01/2024" : "12/31/2023";
        expected += fmt::format("[{} {}] at {}\n", day, stamp, step.count());
    }
    RunFrames(1);
    EXPECT_EQ(Descrambled(writer.path()), expected);
}

TEST_F(Log2FileTest, DestructionWritesTheRestAndAFolderThatCannotBeMadeLeavesTheGameRunning) {
    Log2File& writer = Start();
    // Copied because writer must not be used once its object is destroyed.
    const std::string path = writer.path();
    engine::Log::Info("last words");
    writer.object().Destroy();
    RunFrames(1);
    EXPECT_EQ(Descrambled(path), "[12/31/2023 23:59:07] last words\n");
    engine::Log::Info("after the end");  // no longer hooked
    RunFrames(1);
    EXPECT_EQ(Descrambled(path), "[12/31/2023 23:59:07] last words\n");

    // A plain file now holds the folder's name, so the next writer cannot create its folder and
    // reports an empty path.
    fs::remove_all(logs());
    WriteFile(data("logs"), "a file where the folder should be");
    LogCapture log;
    const Log2File& blocked = Start();
    EXPECT_EQ(blocked.path(), "");
    engine::Log::Info("still logged");
    RunFrames(2);
    EXPECT_TRUE(log.contains("still logged"));  // the terminal log loses nothing
}

// Logs from its destruction calls.
class LastWords final : public engine::Component {
public:
    void OnDestroying() override { engine::Log::Info("last words of a later object"); }
};

// The quit destroys the writer first (it is the oldest object), and the objects after it still
// log: the file takes those lines too, until the file is closed after the quit.
TEST_F(Log2FileTest, AQuitKeepsTheFileForTheLinesOfTheLaterDestructionCalls) {
    Log2File& writer = Start();
    engine_->KeepAcrossLoads(writer.object());
    const std::string path = writer.path();
    engine::SceneObject& later = engine_->CreateObject("later");
    later.Add<LastWords>();
    engine_->KeepAcrossLoads(later);
    engine::Log::Info("before the quit");
    engine_->RequestQuit();
    RunFrames(1);
    ASSERT_TRUE(engine_->hasQuit());
    EXPECT_EQ(Descrambled(path), "[12/31/2023 23:59:07] before the quit\n[12/31/2023 23:59:07] last words of a later object\n");
    Log2File::CloseAfterQuit();
    engine::Log::Info("after the end");
    EXPECT_EQ(Descrambled(path), "[12/31/2023 23:59:07] before the quit\n[12/31/2023 23:59:07] last words of a later object\n");
}

}  // namespace
}  // namespace qor::test
