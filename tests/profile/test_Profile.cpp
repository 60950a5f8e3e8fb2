// The trace of a run: spans of the frame loop, calls into Lua, GC steps and sampled Lua stacks,
// streamed to a file that reads back as a Chrome trace; and the summary of a trace.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/engine/core/Trace.h"
#include "platform/luart/LuaProfile.h"
#include "platform/luart/LuaTestSupport.h"
#include "platform/luart/LuaValue.h"
#include "profile/Profile.h"
#include "profile/TraceCheck.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;
namespace trace = engine::trace;

// The cases open a Session on file(), do their work, call Finish and only then read the file with
// CheckTrace, because records reach it through a writer thread while the session is open.
class ProfileTest : public LuaTest {
protected:
    // A Lua function `name` of the chunk "@game.loop" called by a timer every frame.
    void CallEveryFrame(std::string_view body) {
        const std::string code = "function tick() " + std::string(body) + " end";
        // Lua takes a chunk name that starts with "@" as a file name, so the source shows as plain
        // "game.loop" in spans and samples.
        ASSERT_EQ(luaL_loadbuffer(L(), code.data(), code.size(), "@game.loop"), LUA_OK);
        ASSERT_EQ(lua_pcall(L(), 0, 0, 0), LUA_OK);
        lua_getglobal(L(), "tick");
        // Half a frame keeps the timer due in every tick, and it still fires once per tick: 10,000
        // frames give 10,000 Lua spans below.
        rt_->timers().Add(0, kTestFrameSeconds / 2, luart::LuaFunctionRef::FromStack(L(), -1));
        lua_pop(L(), 1);
    }
    std::string file() const { return root_ / "trace.json"; }
};

TEST_F(ProfileTest, TenThousandFramesStreamToAFileThatReadsBackWithEveryFrameNumbered) {
    CallEveryFrame("local t = {} for i = 1, 20 do t[i] = {i} end");
    bool streamed = false;
    {
        profile::Session session({file()});
        for (int frame = 1; frame <= 10'000; ++frame) {
            engine_->Tick();
            // Streamed: the first frames reach the file while the run goes on, not at its end
            // (a bounded wait for the writer thread).
            if (frame == 5'000)
                for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                     !streamed && std::chrono::steady_clock::now() < until;
                     std::this_thread::sleep_for(std::chrono::milliseconds(1)))
                    streamed = fs::file_size(file()) > 100'000;
        }
        std::string error;
        ASSERT_TRUE(session.Finish(&error)) << error;
    }
    // The count can still be read after the session has ended; matching it with the events read
    // back shows that none was lost on the way to the file.
    const std::uint64_t written = trace::eventCount();
    EXPECT_TRUE(streamed);
    const ReadTrace t = CheckTrace(file());
    EXPECT_EQ(t.events, written);
    ASSERT_EQ(t.frames.size(), 10'000u);
    EXPECT_EQ(t.frames.front(), 1);
    for (const char* step : {"OnFrame", "Routines", "Physics", "LateFrame", "Render", "Timers"})
        EXPECT_EQ(CountSpans(t, "frame", step), 10'000u) << step;
    EXPECT_EQ(CountSpans(t, "lua", "game.loop:1"), 10'000u);
    // GC steps follow allocation, not frames, so no exact count is possible. Each call makes 21
    // tables (t and its 20 entries), enough garbage to force some steps.
    EXPECT_GT(CountSpans(t, "gc", "GC step"), 0u);
    EXPECT_TRUE(t.threadNames.contains("main"));
}

TEST_F(ProfileTest, WithoutATraceNothingIsWrittenAndNoHookIsPut) {
    CallEveryFrame("local x = 0 for i = 1, 5000 do x = x + i end");
    RunFrames(3);  // before the trace: not in the file
    profile::Session session({file(), 0.001});
    RunFrames(2);
    ASSERT_TRUE(session.Finish(nullptr));
    EXPECT_NE(lua_gethook(L()), nullptr);  // sampling put its hook on the called state
    RunFrames(3);                          // after: nothing more, and the hook takes itself off
    EXPECT_EQ(lua_gethook(L()), nullptr);
    const ReadTrace t = CheckTrace(file());
    // Frame numbers count the engine's ticks, not those of the session: 3 ticks before it, then 4
    // and 5 inside, and the 3 after it are absent.
    EXPECT_EQ(t.frames, (std::vector<std::int64_t>{4, 5}));
    EXPECT_EQ(CountSpans(t, "lua"), 2u);
}

TEST_F(ProfileTest, SamplesNameTheLuaStackByModuleAndLine) {
    CallEveryFrame("local function inner() local x = 0 for i = 1, 20000 do x = x + i end return x end\n"
                   "inner()");
    profile::Session session({file(), 0.0001});
    RunFrames(3);
    ASSERT_TRUE(session.Finish(nullptr));
    const ReadTrace t = CheckTrace(file());
    ASSERT_FALSE(t.samples.empty());
    const std::regex moduleLine(R"(^(game\.loop:\d+|\[C\])$)");
    // Where a sample lands depends on timing, so the format is checked on all stacks but the
    // nested call is asked of just one.
    bool sawInner = false;
    for (const auto& stack : t.samples) {
        ASSERT_FALSE(stack.empty());
        for (const std::string& level : stack) EXPECT_TRUE(std::regex_match(level, moduleLine)) << level;
        // Innermost first: the loop of inner (line 1), called from tick's line 2.
        if (stack.size() >= 2 && stack[0] == "game.loop:1" && stack[1] == "game.loop:2") sawInner = true;
    }
    EXPECT_TRUE(sawInner);
}

TEST_F(ProfileTest, HostFunctionsAndWorkerThreadsAreSpansOfTheirOwnThread) {
    profile::Session session({file()});
    {
        // The block closes the span before Finish, so that it is in the file when the trace is
        // read.
        luart::ProfileSample sample("Host.Function");
    }
    std::thread worker([] {
        trace::NameThread("worker");
        trace::Span outer("update", "Outer");
        trace::Span inner("update", "Inner");
    });
    // Joining first means both spans have ended, inner before outer, by the time the session
    // finishes.
    worker.join();
    ASSERT_TRUE(session.Finish(nullptr));
    const ReadTrace t = CheckTrace(file());
    EXPECT_EQ(CountSpans(t, "host", "Host.Function"), 1u);
    // Without a name CountSpans counts the whole category: Outer and Inner make 2.
    EXPECT_EQ(CountSpans(t, "update"), 2u);
    EXPECT_TRUE(t.threadNames.contains("worker"));
}

TEST(ProfileSession, ATraceThatCannotBeWrittenSaysWhereAndHowToMendIt) {
    TempDir tmp;
    // Nothing creates the folder "missing", so the file cannot be opened and the constructor
    // throws.
    const std::string path = tmp / "missing/trace.json";
    try {
        profile::Session session({path});
        FAIL() << "opened " << path;
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("check that its folder exists"), std::string::npos) << e.what();
    }
    // No destructor runs for an object whose constructor threw, so the constructor itself must
    // leave tracing off.
    EXPECT_FALSE(trace::on());
}

// A trace of known shape: self times are a span's time less its direct children's.
TEST(ProfileSummary, SelfTimeLeavesOutNestedSpansAndFramesAreListedSlowestFirst) {
    TempDir tmp;
    const std::string path = tmp / "t.json";
    // Times are in microseconds, so the first frame lasts 10 ms. A and B lie inside it and the
    // "lua" C inside B. The "update" C overlaps B in time but runs on thread 2, so it takes
    // nothing from B. The temporary stream closes at the end of the statement, before the file is
    // read.
    std::ofstream(path) << R"({"traceEvents":[
{"ph":"M","cat":"__metadata","name":"thread_name","pid":1,"tid":1,"ts":0,"args":{"name":"main"}},
{"ph":"X","cat":"frame","name":"Frame","pid":1,"tid":1,"ts":0,"dur":10000,"args":{"frame":1}},
{"ph":"X","cat":"frame","name":"A","pid":1,"tid":1,"ts":1000,"dur":3000,"args":{}},
{"ph":"X","cat":"frame","name":"B","pid":1,"tid":1,"ts":5000,"dur":4000,"args":{}},
{"ph":"X","cat":"lua","name":"C","pid":1,"tid":1,"ts":6000,"dur":1000,"args":{}},
{"ph":"X","cat":"update","name":"C","pid":1,"tid":2,"ts":6500,"dur":5000,"args":{}},
{"ph":"X","cat":"frame","name":"Frame","pid":1,"tid":1,"ts":20000,"dur":30000,"args":{"frame":2}},
{"ph":"i","cat":"sample","name":"m:3","pid":1,"tid":1,"ts":21000,"s":"t","args":{"stack":["m:3"]}}
]})";
    const profile::Summary s = profile::Summarize(path);
    struct Want {
        const char* name;
        double selfMs, totalMs;
        std::size_t calls;
    };
    // Frame: 10 - (3 + 4) = 3, plus 30 for the second, gives 33 of 40. C adds 1 and 5 across two
    // threads and categories, as spans are grouped by name. B is 4 - 1 = 3; the nested C is not
    // taken from Frame a second time.
    const Want want[] = {{"Frame", 33, 40, 2}, {"C", 6, 6, 2}, {"A", 3, 3, 1}, {"B", 3, 4, 1}};
    ASSERT_EQ(s.spans.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(s.spans[i].name, want[i].name);
        EXPECT_DOUBLE_EQ(s.spans[i].selfMs, want[i].selfMs);
        EXPECT_DOUBLE_EQ(s.spans[i].totalMs, want[i].totalMs);
        EXPECT_EQ(s.spans[i].calls, want[i].calls);
    }
    ASSERT_EQ(s.frames.size(), 2u);
    EXPECT_EQ(s.frames[0].frame, 2);
    EXPECT_DOUBLE_EQ(s.frames[0].ms, 30);
    EXPECT_EQ(s.samples, 1u);

    std::ostringstream out, err;
    EXPECT_EQ(profile::PrintSummary(path, 3, out, err), 0);
    EXPECT_EQ(err.str(), "");
    const std::string text = out.str();
    // The 8 events are one metadata record, six spans and one sample; the mean frame is (10 + 30)
    // / 2 = 20 ms.
    for (const char* part : {"8 events, 2 frames, 20.000 ms per frame", "Top spans by self time", "Slowest frames",
                             "      2       30.000", "Most sampled Lua lines (1 samples)"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in:\n" << text;
    // B is fourth by self time, so a limit of 3 must cut it.
    EXPECT_EQ(text.find("  B\n"), std::string::npos) << "more than the top 3:\n" << text;
}

TEST(ProfileSummary, AFileThatIsNotATraceIsOneLineNamingIt) {
    TempDir tmp;
    const std::string path = tmp / "t.json";
    // The array is never closed, which makes the JSON invalid; PrintSummary must answer 1 and
    // write to err rather than throw.
    std::ofstream(path) << R"({"traceEvents": [)";
    std::ostringstream out, err;
    EXPECT_EQ(profile::PrintSummary(path, 10, out, err), 1);
    EXPECT_NE(err.str().find("the profile " + path + " is not JSON"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace qor::test
