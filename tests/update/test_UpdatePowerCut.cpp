// The power cut: an update over an earlier patch and the start after it, cut at every step, in a
// model of the disk in which a new entry of a folder (a file, a folder, a rename's target) lasts
// only once that folder has been flushed; a file's bytes count as written and a removal counts at
// once. After each cut the start sees the version before the update or the new one, never an
// older one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "assets/AssetRecords.h"
#include "platform/engine/core/JsonRecord.h"
#include "support/TestSupport.h"
#include "update/PatchFiles_private.h"
#include "update/PatchServer.h"
#include "update/UpdateTestSupport.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;

// Which entries of each folder (by its inode, so that a renamed folder keeps them) have reached
// the disk: all of them at the start, then a folder's entries as they stand at each flush of it.
class DiskModel {
public:
    explicit DiskModel(const std::string& root) : root_(fs::path(root).lexically_normal().string()) {
        while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
        std::lock_guard lock(m_);
        for (const auto& e : fs::recursive_directory_iterator(root_))
            if (e.is_directory() && !e.is_symlink()) durable_[Ino(e.path())] = Entries(e.path());
        durable_[Ino(root_)] = Entries(root_);
        update_private::SetFlushObserver([this](const std::string& path) { Flushed(path); });
    }
    ~DiskModel() { update_private::SetFlushObserver(nullptr); }
    DiskModel(const DiskModel&) = delete;
    DiskModel& operator=(const DiskModel&) = delete;

    // Copies into `to` what the disk would hold after a cut now.
    void Cut(const std::string& to) {
        std::lock_guard lock(m_);
        fs::remove_all(to);
        Copy(root_, to);
    }

private:
    static ino_t Ino(const fs::path& p) {
        struct stat st{};
        return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
    }
    static std::map<std::string, ino_t> Entries(const fs::path& dir) {
        std::map<std::string, ino_t> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) out[e.path().filename().string()] = Ino(e.path());
        return out;
    }
    void Flushed(const std::string& path) {
        const std::string p = fs::path(path).lexically_normal().string();
        // A file's flush, or a start on one of the model's copies: nothing for the model.
        if ((p != root_ && !p.starts_with(root_ + "/")) || !fs::is_directory(p)) return;
        std::lock_guard lock(m_);
        durable_[Ino(p)] = Entries(p);
    }
    void Copy(const fs::path& dir, const fs::path& to) {
        fs::create_directories(to);
        const auto it = durable_.find(Ino(dir));
        if (it == durable_.end()) return;  // a folder never flushed: none of its entries lasts
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) {
            const std::string name = e.path().filename().string();
            const auto d = it->second.find(name);
            if (d == it->second.end() || d->second != Ino(e.path())) continue;  // its entry is lost
            if (e.is_directory())
                Copy(e.path(), to / name);
            else if (e.is_regular_file())
                fs::copy_file(e.path(), to / name);
        }
    }

    std::mutex m_;
    std::string root_;
    std::map<ino_t, std::map<std::string, ino_t>> durable_;
};

constexpr int kShipped = 1;  // the application's own asset version

// The asset version a start plays on `dataDir`: the recovery runs, then the catalogue keeps
// Patch/ only when its manifest reads and every file it lists is there.
int Played(const std::string& dataDir) {
    PatchUpdater::Recover(dataDir);
    const std::string live = dataDir + "/Patch/";
    std::optional<PatchAssetInfo> m;
    try {
        m = engine::json::FromJson<PatchAssetInfo>(ReadFile(live + "PatchAssetInfo.json"));
    } catch (const std::exception&) {
    }
    if (!m) return kShipped;
    for (const auto& d : m->details)
        if (!fs::is_regular_file(live + d.name)) return kShipped;
    return m->assetVersion;
}

class UpdatePowerCut : public ::testing::Test {
protected:
    std::string data(const std::string& rel = {}) const { return tmp_ / ("data/" + rel); }

    // Cuts the update from v2 to v3 at every step; with `byDelta` the changed code pack comes as a
    // delta from v2's.
    void CutEverywhere(bool byDelta);

    TempDir tmp_;
    LogCapture log_;
    PatchServer server_;
};

TEST_F(UpdatePowerCut, NoCutFallsFurtherBackThanTheVersionBefore) { CutEverywhere(false); }

TEST_F(UpdatePowerCut, NoCutOfAnUpdateByDeltaFallsFurtherBackThanTheVersionBefore) { CutEverywhere(true); }

void UpdatePowerCut::CutEverywhere(bool byDelta) {
    const std::map<std::string, std::string> v2 = {{"Lua/lua_patch.pack", Pattern(200000)},
                                                   {"Big/map.bin", Pattern(300000).substr(3)},
                                                   {"UI/Main.json", std::string(3000, 'a')},
                                                   {"config/levels.json", "{\"levels\": 3}"}};
    server_.Publish(1, 2, v2);
    {
        PatchUpdater up(FastOptions(server_.base(), data()));
        ASSERT_EQ(up.Run(), PatchUpdater::State::Switched) << up.error();
    }
    PatchUpdater::Recover(data());
    PatchUpdater::MarkBootGood(data());
    ASSERT_EQ(Played(data()), 2);

    auto v3 = v2;
    v3["Lua/lua_patch.pack"] = Pattern(250000).substr(11);  // changed
    v3["UI/New.json"] = Pattern(20000);                     // new
    v3.erase("config/levels.json");                         // gone; Big/ and UI/Main.json are kept
    PatchServer::Deltas deltas;
    if (byDelta) deltas["Lua/lua_patch.pack"] = {{v2.at("Lua/lua_patch.pack")}};
    server_.Publish(1, 3, v3, "", PatchServer::Layout::Flat, deltas);

    DiskModel disk(data());  // the earlier version has long reached the disk
    struct Point {
        std::string where;
        int played;
    };
    std::vector<Point> points;
    auto cut = [&](const std::string& where) {
        const std::string copy = tmp_ / ("cut" + std::to_string(points.size()));
        disk.Cut(copy);
        points.push_back({where, Played(copy)});
        fs::remove_all(copy);
    };
    PatchUpdaterOptions o = FastOptions(server_.base(), data());
    o.connections = 1;  // the steps come one at a time, on one thread
    o.onStep = [&](std::string_view step) {
        if (step != "done") cut(std::string(step));  // "done" comes from the flushing thread, amid a transfer
    };
    {
        PatchUpdater up(o);
        ASSERT_EQ(up.Run(), PatchUpdater::State::Switched) << up.error();
    }
    cut("switched");
    PatchUpdater::Recover(data());  // the reload after the switch
    cut("started on probation");
    PatchUpdater::MarkBootGood(data());
    cut("started well");
    PatchUpdater::Recover(data());
    cut("a later start");

    int back = 0;
    std::string where;
    for (const Point& p : points) {
        if (p.played != 2 && p.played != 3) {
            ++back;
            where += " " + p.where + "(" + std::to_string(p.played) + ")";
        }
    }
    EXPECT_EQ(back, 0) << back << " of " << points.size() << " cut points start on neither the version before nor the new one:" << where;
    EXPECT_EQ(points.back().played, 3);
    if (byDelta) {
        EXPECT_EQ(server_.count("/" + server_.deltaUrl("Lua/lua_patch.pack", v2.at("Lua/lua_patch.pack"))), 1);
        EXPECT_EQ(server_.count("/Lua/lua_patch.pack"), 1) << "only v2's came whole";
    }
}

}  // namespace
}  // namespace qor::test
