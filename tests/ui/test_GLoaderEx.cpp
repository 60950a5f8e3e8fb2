// GLoaderEx: which of the two shared functions a url change calls and with what, the scripts'
// reports showing the content and refreshing the icon gear, and disposal.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/Component.h"
#include "platform/uikit/PackageBuilder.h"
#include "platform/uikit/UikitTest.h"
#include "ui/GLoaderEx.h"

namespace qor::test {
namespace {

using Calls = std::vector<std::string>;
using Url = std::optional<std::string>;

// Fixture that stands in for the scripts: both shared functions only record their call in
// `calls_`, so a load shows nothing until a test makes the report itself.
class GLoaderExTest : public UikitTest {
protected:
    GLoaderExTest() {
        uikit::PackageBuilder b("ma1n", "Main");
        b.AddAtlas("a0", "atlas0", "Main_atlas0.png");
        b.AddImage("icon", "icon", std::string("a0"));
        tk().packages().Add(b.Build(), "Main.pkg");
        // Static and capturing this fixture, so the destructor must reset both functions or they
        // would outlive `calls_`.
        GLoaderEx::_loadContentFunc = [this](GLoaderEx&, const std::string& url) { calls_.push_back("load " + url); };
        GLoaderEx::_clearContentFunc = [this](GLoaderEx&, const std::string& url) { calls_.push_back("clear " + url); };
    }
    ~GLoaderExTest() override {
        GLoaderEx::_loadContentFunc = nullptr;
        GLoaderEx::_clearContentFunc = nullptr;
    }
    Calls calls_;
};

// A clear gets the url being replaced, a load the new one. An empty url is never loaded but still
// counts as set, so replacing it records "clear " with nothing after the space; leaving none
// records no clear.
TEST_F(GLoaderExTest, EachUrlChangeClearsTheOldOneAndLoadsTheNewOne) {
    struct Case {
        const char* what;
        std::vector<Url> urls;  // set in turn on a new loader
        Calls calls;
    };
    const Case cases[] = {
        {"the same url twice", {"ui://A", "ui://A"}, {"load ui://A"}},
        {"A, then empty", {"ui://A", ""}, {"load ui://A", "clear ui://A"}},
        {"empty, then B", {"", "ui://B"}, {"clear ", "load ui://B"}},
        {"none stays none", {std::nullopt}, {}},
        {"A, then none", {"ui://A", std::nullopt}, {"load ui://A", "clear ui://A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one record, so each starts from an empty one.
        calls_.clear();
        auto loader = std::make_shared<GLoaderEx>();
        for (const Url& u : c.urls) loader->SetUrl(u);
        EXPECT_EQ(calls_, c.calls);
        // Compared as an optional, which keeps "none" and "" apart.
        EXPECT_EQ(loader->url(), c.urls.back());
    }
}

TEST_F(GLoaderExTest, DisposalClearsASetUrlOnly) {
    auto never = std::make_shared<GLoaderEx>();
    never->Dispose();
    EXPECT_EQ(calls_, Calls{});

    auto shown = std::make_shared<GLoaderEx>();
    shown->SetUrl("ui://ma1nicon");
    // Reported by hand, since the fixture's load function only records; this gives the disposal a
    // shown texture to drop.
    shown->OnLoadFromPackageFinish("ui://ma1nicon");
    shown->Dispose();
    // The second call must not add another "clear" entry.
    shown->Dispose();
    EXPECT_EQ(calls_, (Calls{"load ui://ma1nicon", "clear ui://ma1nicon"}));
    EXPECT_EQ(shown->textureName(), "");
}

// The clear function of a disposal runs before it: the loader, and a loader inside a component
// being disposed, still read as not disposed there; a Dispose from inside the function does
// nothing more.
TEST_F(GLoaderExTest, TheClearFunctionOfADisposalSeesTheLoaderBeforeIt) {
    // Declared before the loaders, so it outlives them while the function refers to it.
    std::vector<bool> disposedThen;
    GLoaderEx::_clearContentFunc = [&](GLoaderEx& l, const std::string&) {
        disposedThen.push_back(l.disposed());
        l.Dispose();
    };
    auto alone = std::make_shared<GLoaderEx>();
    alone->SetUrl("ui://A");
    alone->Dispose();
    auto owner = std::make_shared<uikit::Component>("owner");
    auto inner = std::make_shared<GLoaderEx>("inner");
    owner->Add(inner);
    inner->SetUrl("ui://B");
    owner->Dispose();
    // One entry per loader: a nested Dispose that called the function again would add more.
    EXPECT_EQ(disposedThen, (std::vector<bool>{false, false}));
    EXPECT_TRUE(alone->disposed());
    EXPECT_TRUE(inner->disposed());
    EXPECT_EQ(owner->childCount(), 0u);
}

TEST_F(GLoaderExTest, ALoadFunctionReportingAtOnceShowsTheItemBeforeTheSetterReturns) {
    // Reports from within SetUrl, so the checks below need no frame or later call.
    GLoaderEx::_loadContentFunc = [](GLoaderEx& l, const std::string& url) { l.OnLoadFromPackageFinish(url); };
    auto owner = std::make_shared<uikit::Component>("owner");
    auto tab = owner->AddController("tab", {"a"});
    auto loader = std::make_shared<GLoaderEx>("l");
    owner->Add(loader);
    owner->AddIconGear({loader, tab, {}, ""});
    loader->SetUrl("ui://ma1nicon");
    EXPECT_EQ(loader->textureName(), "Main_atlas0.png");
    // The report refreshed the gear: page "a" now keeps the url.
    EXPECT_EQ(owner->iconGears()[0].iconByPage.at("a"), "ui://ma1nicon");
}

TEST_F(GLoaderExTest, AnExternalTextureIsShownAndWithoutFunctionsNothingIsCalled) {
    GLoaderEx::_loadContentFunc = nullptr;
    GLoaderEx::_clearContentFunc = nullptr;
    auto loader = std::make_shared<GLoaderEx>();
    loader->SetUrl("https://example.invalid/a.png");
    loader->OnLoadExternalTextureFinish(std::make_shared<engine::Texture>(3, 2));
    // Fatal on failure, because the next line dereferences the texture.
    ASSERT_FALSE(loader->empty());
    EXPECT_EQ(loader->texture()->width(), 3);
    loader->SetUrl("ui://B");
    // With no functions installed, the url change itself must drop the old texture.
    EXPECT_TRUE(loader->empty());
}

}  // namespace
}  // namespace qor::test
