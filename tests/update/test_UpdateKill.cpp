// The update stopped dead: a child process runs it and is killed (SIGKILL) at every file-system
// step and at byte counts spread over the downloads; after each kill a start sees the old version
// whole or the new one whole, and the next run resumes from the bytes on disk and ends
// byte-identical to the patch set. Then a device in trouble: a full disk and a read-only data
// folder leave the old version running.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "update/PatchFiles_private.h"
#include "update/PatchServer.h"
#include "update/UpdateTestSupport.h"

extern char** environ;

namespace qor::test {
namespace {

namespace fs = std::filesystem;
// Each file at its own immutable address, as qorpack patch publishes by default.
constexpr auto kLayout = PatchServer::Layout::Content;

struct ChildResult {
    bool killed = false;  // ended by SIGKILL
    int status = -1;      // exit status otherwise
    std::string out, err;
    long long steps() const { return Figure("steps "); }
    long long written() const { return Figure("written "); }
    long long Figure(const char* label) const {
        const auto at = out.find(label);
        return at == std::string::npos ? -1 : std::atoll(out.c_str() + at + std::strlen(label));
    }
};

std::string ReadAll(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
}

ChildResult RunChild(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string exe = QOR_UPDATE_CHILD;
    argv.push_back(exe.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err[1]);
    ChildResult r;
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << exe;
        close(out[0]);
        close(err[0]);
        return r;
    }
    r.out = ReadAll(out[0]);  // the pipes close when the child ends, however it ends
    r.err = ReadAll(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    return r;
}

class UpdateKill : public ::testing::Test {
protected:
    std::string data(const std::string& rel = {}) const { return tmp_ / ("data/" + rel); }
    ChildResult Update(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{server_.base(), data()};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunChild(args);
    }
    // Installs `files` as the live version (published as asset version `version`), started well.
    void Install(int version, const std::map<std::string, std::string>& files) {
        server_.Publish(1, version, files, "", kLayout);
        const ChildResult r = Update();
        ASSERT_EQ(r.status, 0) << r.err;
        PatchUpdater::MarkBootGood(data());
    }

    // Kills the update at each point, checks the folder after each kill, and finishes it.
    // With `deltas`, the byte counts are spread over what the whole run writes (deltas and the
    // files they make).
    // `resumedDeltas` (when given) counts the interrupted deltas seen resumed (or, complete, not
    // fetched again).
    void KillEverywhere(const std::map<std::string, std::string>& before, const std::string& beforeManifest,
                        const std::map<std::string, std::string>& after, int version, int points,
                        const PatchServer::Deltas& deltas = {}, int* resumedDeltas = nullptr) {
        // A copy of the data folder as it is before the update, restored before each point.
        const std::string pristine = tmp_ / "pristine";
        fs::remove_all(pristine);
        if (fs::exists(data())) fs::copy(data(), pristine, fs::copy_options::recursive);
        server_.Publish(1, version, after, "", kLayout, deltas);
        const auto oldVersion = before.empty() ? std::map<std::string, std::string>{} : Installed(before, beforeManifest);
        const auto newVersion = Installed(after, server_.manifest());

        const ChildResult whole = Update();
        ASSERT_EQ(whole.status, 0) << whole.err;
        const long long steps = whole.steps();
        std::uint64_t bytes = 0;
        for (const auto& [name, b] : after)
            if (!before.contains(name) || before.at(name) != b) bytes += b.size();
        if (!deltas.empty()) bytes = static_cast<std::uint64_t>(whole.written());
        ASSERT_GT(steps, 5);
        const int bytePoints = points - static_cast<int>(steps);
        ASSERT_GT(bytePoints, 10);

        auto reset = [&] {
            fs::remove_all(data());
            if (fs::exists(pristine)) fs::copy(pristine, data(), fs::copy_options::recursive);
            else fs::create_directories(data());
        };
        for (int point = 0; point < points; ++point) {
            const bool byStep = point < steps;
            const std::string arg = byStep ? std::to_string(point + 1)
                                           : std::to_string(bytes * (point - steps + 1) / (bytePoints + 1) + 1);
            SCOPED_TRACE((byStep ? "step " : "byte ") + arg);
            reset();
            // Up to two kills in a row at the same point, then a run to the end.
            for (int kill = 0; kill < 2; ++kill) {
                const ChildResult r = Update({byStep ? "--kill-step" : "--kill-bytes", arg});
                ASSERT_TRUE(r.killed || r.status == 0) << r.err;
                // What a start sees: the recovery, then Patch/ as the catalogue reads it.
                std::map<std::string, std::size_t> staged;  // interrupted files and their staged bytes
                const auto journal = update_private::StageJournal::Read(data("Patch.next/.journal"));
                struct StagedDelta {
                    std::size_t have, size;
                };
                std::map<std::string, StagedDelta> deltas;  // interrupted deltas by path, their staged bytes
                for (const auto& [name, e] : journal.files) {
                    if (!e.done && e.deltaMd5.empty() && fs::exists(data("Patch.next/" + name)))
                        staged[name] = fs::file_size(data("Patch.next/" + name));
                    if (const std::string d = data("Patch.next/" + name + ".delta.tmp");
                        !e.done && !e.deltaMd5.empty() && fs::exists(d))
                        deltas["/files/" + e.deltaMd5 + "/" + name + ".delta"] = {fs::file_size(d), e.deltaSize};
                }
                PatchUpdater::Recover(data(), PatchUpdater::StartKind::Inspect);
                const auto live = Listing(data("Patch"));
                ASSERT_TRUE(live == oldVersion || live == newVersion) << ::testing::PrintToString(live);
                if (!r.killed) break;
                // The next run resumes each interrupted file from its staged bytes.
                const size_t from = server_.seen().size();
                const ChildResult again = Update();
                ASSERT_EQ(again.status, 0) << again.err;
                const auto seen = server_.seen();
                for (const auto& [name, size] : staged) {
                    for (size_t i = from; i < seen.size(); ++i) {
                        if (seen[i].path != "/" + PatchServer::ContentUrl(name, after.at(name))) continue;
                        EXPECT_EQ(seen[i].range, size ? "bytes=" + std::to_string(size) + "-" : "") << name;
                        break;
                    }
                }
                // An interrupted delta goes on from its staged bytes; a complete one is not fetched again.
                for (const auto& [path, d] : deltas) {
                    int requests = 0;
                    for (size_t i = from; i < seen.size(); ++i) {
                        if (seen[i].path != path) continue;
                        if (requests++ == 0) {
                            EXPECT_EQ(seen[i].range, d.have ? "bytes=" + std::to_string(d.have) + "-" : "") << path;
                        }
                    }
                    EXPECT_EQ(requests, d.have < d.size ? 1 : 0) << path;
                    if (resumedDeltas) ++*resumedDeltas;
                }
                EXPECT_EQ(Listing(data("Patch")), newVersion);
                if (kill == 0) reset();  // the second kill at this point starts from the old version again
            }
            EXPECT_EQ(Listing(data("Patch")), newVersion);
            EXPECT_FALSE(fs::exists(data("Patch.next")));
        }
    }

    TempDir tmp_;
    LogCapture log_;
    PatchServer server_;
};

std::map<std::string, std::string> Version2() {
    return {{"Lua/lua_patch.pack", Pattern(900000)},
            {"UI/Main.json", std::string(3000, 'a')},
            {"UI/Atlas.png", Pattern(400000).substr(7)},
            {"config/levels.json", "{\"levels\": 3}"}};
}

TEST_F(UpdateKill, AFirstUpdateKilledAnywhere) {
    fs::create_directories(data());
    KillEverywhere({}, "", Version2(), 2, 50);
}

TEST_F(UpdateKill, AnUpdateOverAnEarlierPatchKilledAnywhere) {
    const auto v2 = Version2();
    Install(2, v2);
    const std::string v2Manifest = server_.manifest();
    auto v3 = v2;
    v3["UI/Main.json"] = std::string(3000, 'b');  // changed, same size
    v3["Lua/lua_patch.pack"] = Pattern(950000).substr(50000);
    v3.erase("config/levels.json");
    v3["UI/New.json"] = Pattern(200000);
    KillEverywhere(v2, v2Manifest, v3, 3, 50);
}

// Changed files by delta from the live version (one delta that cannot apply falls back to the
// whole file): a kill while a delta is fetched, checked or applied ends as a kill of a file does.
TEST_F(UpdateKill, ADeltaUpdateKilledAnywhere) {
    const auto v2 = Version2();
    Install(2, v2);
    const std::string v2Manifest = server_.manifest();
    auto v3 = v2;
    v3["Lua/lua_patch.pack"] = v2.at("Lua/lua_patch.pack").substr(0, 500000) + Pattern(1000).substr(3) +
                               v2.at("Lua/lua_patch.pack").substr(500000);
    v3["UI/Atlas.png"] = v2.at("UI/Atlas.png").substr(10000) + "more";
    v3["UI/Main.json"] = std::string(3000, 'b');
    int resumed = 0;
    KillEverywhere(v2, v2Manifest, v3, 3, 50,
                   {{"Lua/lua_patch.pack", {{v2.at("Lua/lua_patch.pack")}}},
                    {"UI/Atlas.png", {{v2.at("UI/Atlas.png")}}},
                    {"UI/Main.json", {{v2.at("UI/Main.json"), PatchServer::MakeDelta(v2.at("UI/Main.json"), "x")}}}},
                   &resumed);
    EXPECT_GT(resumed, 10);
    // Every run, killed or not, went on with the deltas: the two large files never came whole.
    for (const char* name : {"Lua/lua_patch.pack", "UI/Atlas.png"}) {
        EXPECT_GT(server_.count("/" + server_.deltaUrl(name, v2.at(name))), 50) << name;
        EXPECT_EQ(server_.count("/" + PatchServer::ContentUrl(name, v3.at(name))), 0) << name;
    }
}

// A full disk (a file-size limit: writes fail with EFBIG) and a read-only data folder: the old
// version stays whole, what was staged stays for a later resume, and the error says why.
TEST_F(UpdateKill, ADeviceInTrouble) {
    const auto v2 = Version2();
    Install(2, v2);
    const auto old = Installed(v2, server_.manifest());
    auto v3 = v2;
    v3["UI/New.json"] = Pattern(2 << 20);
    server_.Publish(1, 3, v3, "", kLayout);

    const ChildResult full = Update({"--fsize-limit", std::to_string(1 << 20)});
    EXPECT_EQ(full.status, 1);  // 1 MiB still to fetch and the 4 MiB margin
    EXPECT_NE(full.err.find("needs 5 MiB,"), std::string::npos) << full.err;
    EXPECT_EQ(Listing(data("Patch")), old);
    EXPECT_EQ(fs::file_size(data("Patch.next/UI/New.json")), 1u << 20);  // kept for the resume
    const ChildResult resumed = Update();
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(server_.seen().back().range, "bytes=1048576-");
    PatchUpdater::MarkBootGood(data());

    // A data folder nobody may write to (as root the child gives up its rights first).
    v3["UI/New.json"] = Pattern(3 << 20);
    server_.Publish(1, 4, v3, "", kLayout);
    const auto live = Listing(data("Patch"));
    fs::permissions(tmp_.path(), fs::perms::all, fs::perm_options::add);  // the child may reach it
    for (const auto& e : fs::recursive_directory_iterator(data()))
        fs::permissions(e.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(data(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(data(), fs::perms::owner_write, fs::perm_options::remove);
    const ChildResult readOnly = Update({"--as-nobody"});
    fs::permissions(data(), fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(readOnly.status, 1);
    EXPECT_NE(readOnly.err.find("Permission denied"), std::string::npos) << readOnly.err;
    EXPECT_EQ(Listing(data("Patch")), live);
}

}  // namespace
}  // namespace qor::test
