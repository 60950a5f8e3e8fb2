// qorhost test: the demo's script tests pass in the built demo package; a fixture of every
// outcome (tests/app/scripttest_game) is reported test by test with its values, its hang ended
// by the frame budget, and as well-formed JUnit XML.
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/HostCommands.h"
#include "dev/NewGame.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

struct Tested {
    int rc = -1;
    std::string out, err;
    std::vector<std::string> lines;  // of out
};

Tested RunTests(app::TestOptions options) {
    LogCapture quiet;
    std::ostringstream out, err;
    Tested t;
    t.rc = app::RunScriptTests(options, out, err);
    t.out = out.str();
    t.err = err.str();
    std::istringstream lines(t.out);
    for (std::string line; std::getline(lines, line);) t.lines.push_back(line);
    return t;
}

app::TestOptions Fixture() {
    app::TestOptions options;
    options.sourceDir = QOR_FIXTURE_GAME;
    options.appDir = QOR_DEMO_APP;
    options.frameBudget = 100;
    return options;
}

// The result lines (not the indented message lines below them).
std::vector<std::string> ResultLines(const Tested& t) {
    std::vector<std::string> results;
    for (const std::string& line : t.lines)
        if (line.rfind("    ", 0) != 0 && line.find(" tests in ") == std::string::npos) results.push_back(line);
    return results;
}

TEST(ScriptTests, TheDemosTestsPassInItsPackage) {
    app::TestOptions options;
    options.sourceDir = QOR_DEMO_SOURCE;
    options.appDir = QOR_DEMO_APP;
    const Tested t = RunTests(options);
    EXPECT_EQ(t.rc, 0) << t.out << t.err;
    EXPECT_EQ(t.err, "");
    const std::vector<std::string> results = ResultLines(t);
    ASSERT_GE(results.size(), 5u) << t.out;
    for (const std::string& line : results) EXPECT_EQ(line.rfind("PASS  tests/", 0), 0u) << line;
    EXPECT_NE(t.out.find("PASS  tests/fight_test.lua: game.fight > ends with Kael the winner"), std::string::npos)
        << t.out;
    EXPECT_NE(t.out.find(" passed, 0 failed, 0 errored, 0 hung, 0 pending\n"), std::string::npos) << t.out;
}

TEST(ScriptTests, EachOutcomeIsReportedWithItsValuesAndTheRunFails) {
    TempDir tmp;
    app::TestOptions options = Fixture();
    options.junitFile = tmp / "junit.xml";
    const Tested t = RunTests(options);
    EXPECT_EQ(t.rc, 1) << t.out;
    EXPECT_EQ(t.err, "");

    // Every test says in its name how it should end.
    const std::map<std::string, std::string> tagOf = {
        {"passes:", "PASS "}, {"fails:", "FAIL "}, {"errors:", "ERROR"}, {"hangs:", "HANG "}, {"is pending:", "SKIP "}};
    const std::vector<std::string> results = ResultLines(t);
    ASSERT_EQ(results.size(), 19u) << t.out;
    for (const std::string& line : results) {
        if (line.find("broken_test.lua") != std::string::npos || line.find("> leaves a routine") != std::string::npos)
            continue;
        bool known = false;
        for (const auto& [word, tag] : tagOf) {
            if (line.find("> " + word) == std::string::npos) continue;
            known = true;
            EXPECT_EQ(line.substr(0, 5), tag) << line;
        }
        EXPECT_TRUE(known) << line;
    }
    // The values of a failed assertion, the place of an error, the hang and the load error.
    for (const char* text : {
             "FAIL  tests/fixture_test.lua: outcomes > fails: equal numbers (1 frame)\n"
             "    tests/fixture_test.lua:23: Expected objects to be equal.\n    Passed in:\n    (number) 5\n"
             "    Expected:\n    (number) 4\n",
             "     *[hp] = 88\n",
             "ERROR tests/fixture_test.lua: outcomes > errors: indexing nil (1 frame)\n"
             "    tests/fixture_test.lua:32: attempt to index a nil value (local 'fighter')\n",
             "HANG  tests/fixture_test.lua: outcomes > hangs: waits for ever (100 frames)\n"
             "    still running after 100 frames: ended by the per-test frame budget (--frame-budget)\n",
             "HANG  tests/fixture_test.lua: outcomes > hangs: loops without waiting (1 frame)\n"
             "    ran 200 million instructions in one frame without waiting: ended as a hang",
             "    tests/fixture_test.lua:45: wait_until: the condition was still false after 0.5 s of game time\n",
             "SKIP  tests/fixture_test.lua: outcomes > is pending: says so from inside (1 frame)\n    waits for the art\n",
             // Errors of the game's own machinery during a test: a routine, a timer.
             "the routine broke",
             "ERROR tests/fixture_test.lua: outcomes > errors: a timer it set raises (1 frame)\n"
             "    a script error outside the test's own code (a routine, a timer, a callback):\n"
             "    tests/fixture_test.lua:65: the timer broke\n",
             "ERROR tests/more/broken_test.lua: (loading the file)\n"
             "    tests/more/broken_test.lua:6: ')' expected (to close '(' at line 3) near 'end'\n",
             // A routine's error after its test ended: the test passed, the error is its own line.
             "PASS  tests/fixture_test.lua: outcomes > leaves a routine that raises after it ended (1 frame)\n"
             "ERROR tests/fixture_test.lua: outcomes > leaves a routine that raises after it ended (after it ended)\n",
             "the routine broke late",
             // A reload ends the file at the test that asked for it.
             "ERROR tests/more/reload_test.lua: reload > errors: reloads the game\n"
             "    the game reloaded during the tests; a test file cannot go on after a reload",
             "19 tests in 3 files: 6 passed, 3 failed, 6 errored, 2 hung, 2 pending\n"}) {
        EXPECT_NE(t.out.find(text), std::string::npos) << "no\n" << text << "\nin\n" << t.out;
    }

    // The JUnit report parses, and counts and tells the same.
    const std::string xml = ReadFile(options.junitFile);
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "junit.xml", nullptr, XML_PARSE_NONET), xmlFreeDoc);
    ASSERT_NE(doc, nullptr) << xml;
    xmlNode* suites = xmlDocGetRootElement(doc.get());
    ASSERT_STREQ(reinterpret_cast<const char*>(suites->name), "testsuites");
    const auto attribute = [](xmlNode* node, const char* name) {
        xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
        std::string text = value ? reinterpret_cast<const char*>(value) : "";
        xmlFree(value);
        return text;
    };
    EXPECT_EQ(attribute(suites, "tests"), "19");
    EXPECT_EQ(attribute(suites, "failures"), "3");
    EXPECT_EQ(attribute(suites, "errors"), "8");  // a hang is an error
    EXPECT_EQ(attribute(suites, "skipped"), "2");
    int cases = 0;
    std::string failure;
    for (xmlNode* suite = suites->children; suite; suite = suite->next) {
        if (suite->type != XML_ELEMENT_NODE) continue;
        for (xmlNode* c = suite->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE) continue;
            ++cases;
            if (attribute(c, "name") != "outcomes > fails: equal numbers") continue;
            for (xmlNode* f = c->children; f; f = f->next) {
                if (f->type != XML_ELEMENT_NODE) continue;
                EXPECT_STREQ(reinterpret_cast<const char*>(f->name), "failure");
                xmlChar* content = xmlNodeGetContent(f);
                failure = reinterpret_cast<const char*>(content);
                xmlFree(content);
            }
        }
    }
    EXPECT_EQ(cases, 19);
    EXPECT_NE(failure.find("Passed in:\n(number) 5\nExpected:\n(number) 4"), std::string::npos) << failure;
}

TEST(ScriptTests, TheFilterRunsOnlyTheTestsWhoseNameHoldsIt) {
    app::TestOptions options = Fixture();
    options.filter = "waits and input";
    const Tested t = RunTests(options);
    const std::vector<std::string> results = ResultLines(t);
    ASSERT_EQ(results.size(), 4u) << t.out;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(results[i].rfind("PASS  tests/fixture_test.lua: waits and input > ", 0), 0u);
    // A file that does not load is reported whatever the filter: its tests are unknown.
    EXPECT_EQ(results[3].rfind("ERROR tests/more/broken_test.lua: (loading the file)", 0), 0u);
    EXPECT_NE(t.out.find("4 tests in 3 files: 3 passed, 0 failed, 1 errored, 0 hung, 0 pending\n"), std::string::npos);
    EXPECT_EQ(t.rc, 1);
}

TEST(ScriptTests, NothingToRunOrNoPackageIsAnErrorSayingWhatToDo) {
    TempDir tmp;
    WriteFile(tmp / "game/tests/a_test.lua", "it('x', function() end)\n");
    WriteFile(tmp / "empty/tests/helper.lua", "return {}\n");
    struct Case {
        std::string sourceDir, appDir, message;
    };
    const std::vector<Case> cases = {
        {tmp / "empty", QOR_DEMO_APP, "no test files under " + tmp / "empty/tests"},
        {tmp / "game", "", "pass the --out folder of `qorpack app` as --app"},
        {tmp / "game", tmp / "nowhere", "is not a folder: build it with `qorpack app`"},
    };
    for (const Case& c : cases) {
        app::TestOptions options;
        options.sourceDir = c.sourceDir;
        options.appDir = c.appDir;
        const Tested t = RunTests(options);
        EXPECT_EQ(t.rc, 1) << c.message;
        EXPECT_NE(t.err.find(c.message), std::string::npos) << t.err;
        EXPECT_EQ(t.out, "");
    }
}

// A source folder with a project file needs no --app: its package is built in its cache first,
// as `qorhost dev` builds it. The new game's own tests pass there; a broken project says why.
TEST(ScriptTests, ASourceFolderIsBuiltFirstAndTheNewGamesTestsPass) {
    TempDir tmp;
    std::ostringstream wrote;
    dev::WriteNewGame(tmp / "g", wrote);
    app::TestOptions options;
    options.sourceDir = tmp / "g";
    const Tested t = RunTests(options);
    EXPECT_EQ(t.rc, 0) << t.out << t.err;
    EXPECT_NE(t.out.find(" 0 failed"), std::string::npos) << t.out;

    WriteFile(tmp / "broken/app.json", "{\"packs\": ");
    WriteFile(tmp / "broken/tests/a_test.lua", "it('x', function() end)\n");
    options.sourceDir = tmp / "broken";
    const Tested b = RunTests(options);
    EXPECT_EQ(b.rc, 1);
    EXPECT_NE(b.err.find("qorhost test: "), std::string::npos) << b.err;
}

}  // namespace
}  // namespace qor::test
