// The scene's top-down picture: colliders in their layer's colour, triggers dashed, the entries
// of the frame's physics step marked, what the snapshot layers add, and the SVG file it becomes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/physics/Physics.h"
#include "platform/engine/picture/SceneSnapshot.h"
#include "platform/engine/picture/SvgWriter.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

using engine::Color;
using engine::DebugShape;
using Kind = DebugShape::Kind;

// Adds nothing to the base fixture; it gives these tests a suite of their own, each with a fresh
// engine.
class SceneSnapshotTest : public EngineTest {};

// The picture is drawn after the step, from the contacts that step reported. The first frame
// therefore shows the hit, and the second, with the same volumes still touching, does not.
TEST_F(SceneSnapshotTest, CollidersByLayerTriggersDashedAndTheFramesHitsMarked) {
    auto& attacker = engine_->CreateObject("attacker");
    attacker.SetLayer(engine::kAtkBoxLayer);
    attacker.Add<engine::BoxCollider>().isTrigger = true;
    auto& target = engine_->CreateObject("target");
    target.SetLayer(engine::kHitBoxLayer);
    target.transform().SetWorldPosition({0.5f, 0, 0});
    target.Add<engine::CapsuleCollider>();
    auto& hidden = engine_->CreateObject("hidden");
    hidden.Add<engine::BoxCollider>();
    // Switched off before the first frame, so neither the physics step nor the picture should take
    // it in.
    hidden.SetActive(false);
    RunFrames(1);

    engine::DebugDraw draw;
    engine::DrawScene(*engine_, draw);
    const auto& shapes = draw.shapes();
    // Kind, colour and dashing must all match, so a shape drawn in the wrong style lowers the
    // count just as a missing one does.
    const auto count = [&](Kind kind, const Color& color, bool dashed) {
        return std::count_if(shapes.begin(), shapes.end(), [&](const DebugShape& s) {
            return s.kind == kind && s.color == color && s.dashed == dashed;
        });
    };
    EXPECT_EQ(count(Kind::WireBox, Color::red, true), 1);      // the attack trigger
    EXPECT_EQ(count(Kind::Sphere, Color::green, false), 2);    // the capsule's two ends
    EXPECT_EQ(count(Kind::WireBox, Color::grey, false), 0);    // the inactive object is not drawn
    EXPECT_EQ(count(Kind::Sphere, Color::magenta, false), 1);  // the entry of this frame
    const auto hit = std::find_if(shapes.begin(), shapes.end(),
                                  [](const DebugShape& s) { return s.kind == Kind::Label && s.text == "hit"; });
    // Stops here if the label is missing, because the next line reads through the iterator.
    ASSERT_NE(hit, shapes.end());
    // The attacker is centred at 0 and the target at 0.5, so the midpoint is 0.25.
    EXPECT_FLOAT_EQ(hit->points[0].x, 0.25f);  // between the two volumes' centres

    RunFrames(1);  // still touching: no new entry
    // Draws into the same object as before. The count of 0 below therefore also shows that
    // DrawScene replaces the earlier shapes instead of adding to them. The iterator found above
    // must not be used after this.
    engine::DrawScene(*engine_, draw);
    EXPECT_EQ(std::count_if(draw.shapes().begin(), draw.shapes().end(),
                            [](const DebugShape& s) { return s.text == "hit"; }),
              0);

    const std::string path = data("pictures/frame.svg");
    std::filesystem::create_directories(data("pictures"));
    engine::WriteSceneSnapshot(*engine_, path);
    const std::string svg = ReadFile(path);
    // Two single frames have run by now, and writing the snapshot does not run another.
    EXPECT_NE(svg.find("<title>frame 2</title>"), std::string::npos);
    EXPECT_NE(svg.find(">attacker</text>"), std::string::npos);
    EXPECT_NE(svg.find("stroke-dasharray"), std::string::npos);
}

// The legend says what each kind drawn means, once, in the order first drawn; kinds not drawn
// (here a grid cell, a plain collider) are not listed.
TEST_F(SceneSnapshotTest, TheLegendListsEachKindDrawnOnceAndThePictureShowsIt) {
    // Two objects of the same kind, to show that the second one adds no line to the legend.
    for (const char* name : {"attacker", "second attacker"}) {
        auto& attacker = engine_->CreateObject(name);
        attacker.SetLayer(engine::kAtkBoxLayer);
        attacker.Add<engine::BoxCollider>().isTrigger = true;
    }
    auto& target = engine_->CreateObject("target");
    target.SetLayer(engine::kHitBoxLayer);
    target.Add<engine::CapsuleCollider>();
    auto& other = engine_->CreateObject("other layer");
    // A layer without a name, which the legend has to show by its number.
    other.SetLayer(20);
    // Far from the others, so it takes no part in the hit.
    other.transform().SetWorldPosition({9, 0, 9});
    other.Add<engine::BoxCollider>();
    engine_->CreateObject("marker");  // no collider: its cross alone
    RunFrames(1);

    engine::DebugDraw draw;
    engine::DrawScene(*engine_, draw);
    std::vector<std::string> texts;
    for (const engine::LegendEntry& e : draw.legend()) texts.push_back(e.text);
    // The order follows the drawing: an object's cross, its volume, the trigger style and its
    // name, then whatever later objects add, and the hits after all objects. The positions 1, 2, 5
    // and 6 read below refer to this list, so a new entry in the middle shifts them.
    const std::vector<std::string> expected = {
        "object position",
        "attack volume (layer AtkBox)",
        "trigger (dashed: reports entries, does not block)",
        "name of an object with a collider",
        "hit volume (layer HitBox)",
        "collider (layer 20)",
        "\"hit\": a trigger entry of this frame, between the two volumes"};
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(draw.legend()[1].color, Color::red);
    EXPECT_EQ(draw.legend()[5].color, engine::LayerColor(20));
    EXPECT_TRUE(draw.legend()[2].dashed);
    EXPECT_EQ(draw.legend()[6].mark, engine::LegendEntry::Mark::Circle);

    const std::string path = data("legend.svg");
    engine::WriteSceneSnapshot(*engine_, path);
    const std::string svg = ReadFile(path);
    EXPECT_NE(svg.find(">Legend</text>"), std::string::npos) << svg;
    EXPECT_NE(svg.find(">attack volume (layer AtkBox)</text>"), std::string::npos) << svg;
    // The quotes of the legend text must be escaped in the file, so the search uses the escaped
    // form.
    EXPECT_NE(svg.find(">&quot;hit&quot;: a trigger entry"), std::string::npos) << svg;
    // The attackers' and the target's names share a spot: all are drawn, apart.
    for (const char* name : {">attacker</text>", ">second attacker</text>", ">target</text>"})
        EXPECT_NE(svg.find(name), std::string::npos) << name;
}

TEST_F(SceneSnapshotTest, LayersDrawAfterTheSceneFromAFreshStateUntilRemoved) {
    engine_->CreateObject("crate").Add<engine::BoxCollider>();
    RunFrames(1);
    // Draws into a new object each time and returns the picture as text, which lets whole pictures
    // be compared without a file.
    const auto svgOf = [&] {
        engine::DebugDraw draw;
        engine::DrawScene(*engine_, draw);
        return engine::SvgWriter::ToString(draw.shapes());
    };
    // Taken before any layer is added, as the reference for the comparison after their removal.
    const std::string sceneAlone = svgOf();

    std::vector<std::string> calls;
    const auto broken = engine::AddSnapshotLayer(*engine_, "broken", [&](engine::DebugDraw& draw) {
        calls.push_back("broken");
        // Colour and dashing are changed and left that way by the exception, so the next layer can
        // check that it does not inherit them.
        draw.SetColor(Color::red);
        draw.SetDashed(true);
        draw.Label({0, 0, 0}, "half drawn");
        throw std::runtime_error("out of ink");
    });
    const auto screen = engine::AddSnapshotLayer(*engine_, "screen", [&](engine::DebugDraw& draw) {
        calls.push_back("screen");
        EXPECT_EQ(draw.color(), Color::white);  // nothing of the layer before
        EXPECT_FALSE(draw.dashed());
        draw.Panel("screen", 100, 50);
        draw.Text({1, 2}, "from the layer", 8);
    });
    engine::DebugDraw draw;
    engine::DrawScene(*engine_, draw);
    // Layers run in the order they were added, and the failure of the first does not keep the
    // second from running.
    EXPECT_EQ(calls, (std::vector<std::string>{"broken", "screen"}));
    // Guards the index from the end below. The last three shapes are the broken layer's label,
    // then the panel and the text of the other layer.
    ASSERT_GE(draw.shapes().size(), 3u);
    EXPECT_EQ(draw.shapes().end()[-3].text, "half drawn");  // after the scene, what it drew stays
    EXPECT_EQ(draw.shapes().back().text, "from the layer");
    EXPECT_EQ(log_.texts(engine::LogLevel::Exception),
              (std::vector<std::string>{"snapshot layer \"broken\" failed: out of ink"}));

    const std::string path = data("layers.svg");
    // Writing the file draws the scene again and runs the layers again, so the panel and its text
    // must be in the file too.
    engine::WriteSceneSnapshot(*engine_, path);
    const std::string svg = ReadFile(path);
    EXPECT_NE(svg.find(">crate</text>"), std::string::npos) << svg;
    EXPECT_NE(svg.find(">screen</text>"), std::string::npos) << svg;
    EXPECT_NE(svg.find(">from the layer</text>"), std::string::npos) << svg;

    engine::RemoveSnapshotLayer(*engine_, broken);
    engine::RemoveSnapshotLayer(*engine_, screen);
    engine::RemoveSnapshotLayer(*engine_, screen);  // again: no-op
    // Equal to the last character, so the layers leave nothing behind and drawing an unchanged
    // scene twice gives the same text.
    EXPECT_EQ(svgOf(), sceneAlone);
}

}  // namespace
}  // namespace qor::test
