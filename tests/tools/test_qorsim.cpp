// The release simulation's invariants on a small population: the content layout cannot serve
// mismatched bytes, deltas cut the bytes and are used only from a matching source, a rollout
// serves its share, a purge ends the stale window, and a seed gives the same figures.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "qorsim/Sim.h"

using namespace qor::qorsim;

namespace {

// Stale-prone: every edge holds the last release's objects with up to an hour left.
Scenario Small(Layout layout, bool deltas) {
    Scenario s;
    s.installs = 20000;
    s.edges = 20;
    s.layout = layout;
    s.deltas = deltas;
    s.warm = 1;
    s.flatFileTtl = 3600;
    return s;
}

double Share(std::uint64_t part, std::uint64_t whole) { return static_cast<double>(part) / static_cast<double>(whole); }

}  // namespace

TEST(ReleaseSimulation, ContentLayoutNeverServesMismatchedBytesWhereTheFlatOneFails) {
    for (bool deltas : {false, true}) {
        SCOPED_TRACE(deltas ? "with deltas" : "without deltas");
        const Result content = Simulate(Small(Layout::Content, deltas));
        EXPECT_EQ(content.mismatchFetches, 0u);
        EXPECT_EQ(content.failedStarts, 0u);
        EXPECT_EQ(content.retriedPlayers, 0u);
        EXPECT_GT(Share(content.updated, content.started), 0.99);

        // The same release and caches in the flat layout: starts inside the stale window fail,
        // and the next start after the TTL converges.
        const Result flat = Simulate(Small(Layout::Flat, deltas));
        EXPECT_GT(flat.mismatchFetches, 0u);
        EXPECT_GT(flat.failedPlayers, 0u);
        EXPECT_GT(Share(flat.updated, flat.started), 0.99);
    }
}

TEST(ReleaseSimulation, DeltasCutTheBytesInEitherLayout) {
    for (Layout layout : {Layout::Flat, Layout::Content}) {
        SCOPED_TRACE(layout == Layout::Flat ? "flat" : "content");
        const Result whole = Simulate(Small(layout, false));
        const Result delta = Simulate(Small(layout, true));
        EXPECT_EQ(whole.deltaFetches, 0u);
        EXPECT_GT(delta.deltaFetches, 0u);
        EXPECT_LT(delta.egressBytes, whole.egressBytes / 2);
        EXPECT_LT(delta.meanBytes, whole.meanBytes / 2);
        EXPECT_LE(delta.p95Bytes, whole.p95Bytes);
    }
}

TEST(ReleaseSimulation, DeltaIsUsedOnlyFromAMatchingSourceAndFallsBackToTheWholeFile) {
    struct Case {
        const char* what;
        std::array<double, 3> mix;
        double failure;
        bool anyApplied;      // some delta applied
        bool wholeAsFallback;  // every whole file fetched after a delta that failed
    };
    // Every release changes every file, so only an install on N-1 holds a delta's source (N-1).
    const Case cases[] = {
        {"shipped installs hold no N-1 file", {100, 0, 0}, 0, false, false},
        {"N-1 installs hold every source", {0, 0, 100}, 0, true, true},
        {"every apply fails", {0, 0, 100}, 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scenario s = Small(Layout::Content, true);
        s.changedPerRelease = 1;
        s.deltaFraction = 0.1;
        s.deltaFrom = {true, false, false};
        s.startMix = c.mix;
        s.deltaFailure = c.failure;
        s.manifestTtl = 0;  // no edge serves N-1's manifest, through which shipped installs would reach N-1
        const Result r = Simulate(s);
        EXPECT_EQ(r.deltaFetches > 0, c.anyApplied);
        EXPECT_EQ(r.wholeFetches > 0, !c.anyApplied);
        if (c.wholeAsFallback)
            EXPECT_EQ(r.wholeFetches, r.deltaFallbacks);
        else
            EXPECT_EQ(r.deltaFallbacks, 0u);
        EXPECT_EQ(r.failedStarts, 0u);
        EXPECT_GT(Share(r.updated, r.started), 0.99);
    }
}

TEST(ReleaseSimulation, RolloutServesItsShare) {
    struct Case {
        double percent, rampHours, low, high;  // the share of started installs on N at the end
    };
    const Case cases[] = {{10, 0, 0.08, 0.12}, {0, 0, 0, 0}, {50, 0, 0.47, 0.53}, {10, 24, 0.08, 0.12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.percent << "% over " << c.rampHours << " h");
        Scenario s = Small(Layout::Content, false);
        s.rolloutPercent = c.percent;
        s.rampHours = c.rampHours;
        const Result r = Simulate(s);
        const double share = Share(r.updated, r.started);
        EXPECT_GE(share, c.low);
        EXPECT_LE(share, c.high);
    }
}

TEST(ReleaseSimulation, PurgeEndsTheFlatLayoutsStaleWindow) {
    Scenario s = Small(Layout::Flat, false);
    const Result none = Simulate(s);
    s.purges = {0};
    const Result atRelease = Simulate(s);
    EXPECT_EQ(atRelease.mismatchFetches, 0u);
    EXPECT_EQ(atRelease.failedPlayers, 0u);
    // Ten minutes in: the starts before it still meet the stale copies, none after it.
    s.purges = {600};
    const Result later = Simulate(s);
    EXPECT_GT(later.failedPlayers, 0u);
    EXPECT_LT(later.failedPlayers, none.failedPlayers);
}

TEST(ReleaseSimulation, SameSeedGivesTheSameTable) {
    Scenario s = Small(Layout::Flat, true);
    s.installs = 5000;
    const std::string once = FormatTable({{s, Simulate(s)}});
    EXPECT_EQ(once, FormatTable({{s, Simulate(s)}}));
    s.seed = 2;
    EXPECT_NE(once, FormatTable({{s, Simulate(s)}}));
}

TEST(ReleaseSimulation, RefusesSettingsOutOfRangeNamingTheOption) {
    const std::pair<const char*, void (*)(Scenario&)> cases[] = {
        {"--files", [](Scenario& s) { s.files = 65; }},
        {"--rollout", [](Scenario& s) { s.rolloutPercent = 101; }},
        {"--start-mix", [](Scenario& s) { s.startMix = {0, 0, 0}; }},
        {"--edges", [](Scenario& s) { s.edges = 0; }},
        {"--purge-at", [](Scenario& s) { s.purges = {60, -1}; }},
    };
    for (const auto& [option, spoil] : cases) {
        Scenario s;
        spoil(s);
        try {
            Check(s);
            ADD_FAILURE() << option << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(option), std::string::npos) << e.what();
        }
    }
}
