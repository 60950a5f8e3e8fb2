// The UI package reader and the description reader on arbitrary bytes. The first byte chooses
// what the rest is: even, a package file; odd, the description data of a component item (with a
// small fixed string table). Every item is walked by the resource collector and decoded whole
// as `uipkg dump` does. Only DescriptionError may come out; a package that
// reads is rebuilt from its items and must read back the same.
//
// QOR_FUZZ_UI_SEEDS=DIR fuzz_ui_description writes the seed corpus (made by the builder) into
// DIR and exits.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/uikit/ByteBuffer.h"
#include "platform/uikit/Package.h"
#include "platform/uikit/PackageBuilder.h"
#include "ui/UIResCollector.h"
#include "uipkg/Commands.h"

namespace {

using namespace qor::uikit;

const std::vector<std::string>* gStrings = nullptr;  // the seed package's strings

// Every item walked by the resource collector itself. Only DescriptionError may come out, and it
// names an item of the package (the walked one, or one it uses).
void Walk(const PackageRegistry& packages, const qor::uikit::Package& p) {
    std::string prefix;  // as PlatformError shows it: a NUL byte reads "\0"
    for (const char c : "package \"" + p.name() + "\" item \"")
        prefix += c == '\0' ? std::string("\\0") : std::string(1, c);
    for (const PackageItem& item : p.items()) {
        try {
            qor::UIResCollector::CollectByURL(packages, std::string(kUrlPrefix) + p.id() + item.id);
        } catch (const DescriptionError& e) {
            QOR_FUZZ_CHECK(std::string_view(e.what()).starts_with(prefix), "error without its item: %s", e.what());
        }
    }
}

void ReadPackage(std::vector<std::uint8_t> bytes) {
    std::shared_ptr<const qor::uikit::Package> p;
    try {
        p = qor::uikit::Package::FromBytes(std::move(bytes), "fuzz.uipkg");
    } catch (const DescriptionError&) {
        return;
    }
    PackageRegistry packages;
    packages.Add(p);
    Walk(packages, *p);
    std::ostringstream text;
    try {
        qor::uipkg::DumpPackage(*p, text);
    } catch (const DescriptionError&) {
    }

    // Rebuilt from what was read, it reads back the same.
    PackageBuilder b(p->id(), p->name());
    for (const PackageItem& item : p->items())
        b.AddItem(item.type, item.id, item.name, item.file, {item.data.begin(), item.data.end()}, item.objectKind);
    for (const auto& [id, s] : p->sprites()) b.AddSprite(id, s.atlas, {s.x, s.y, s.width, s.height});
    std::vector<std::uint8_t> rebuilt = b.Build();
    const auto q = qor::uikit::Package::FromBytes(std::move(rebuilt), "again");
    QOR_FUZZ_CHECK(q->items().size() == p->items().size(), "items %zu became %zu", p->items().size(), q->items().size());
    for (std::size_t i = 0; i < p->items().size(); ++i) {
        const PackageItem &a = p->items()[i], &c = q->items()[i];
        QOR_FUZZ_CHECK(a.type == c.type && a.id == c.id && a.name == c.name && a.file == c.file &&
                           a.objectKind == c.objectKind && std::equal(a.data.begin(), a.data.end(), c.data.begin(), c.data.end()),
                       "item %zu differs after a rebuild", i);
    }
    QOR_FUZZ_CHECK(q->sprites().size() == p->sprites().size(), "sprites differ after a rebuild");
}

void Description(std::span<const std::uint8_t> data) {
    PackageBuilder b("f", "F");
    for (const std::string& text : *gStrings) b.strings().Intern(text);  // the references the seeds use
    const std::vector<std::uint8_t> bytes(data.begin(), data.end());
    b.AddItem(ItemType::Component, "c", "c", std::nullopt, bytes, ObjectKind::Component);
    b.AddItem(ItemType::Component, "b", "b", std::nullopt, bytes, ObjectKind::Button);
    b.AddItem(ItemType::Component, "x", "x", std::nullopt, bytes, ObjectKind::ComboBox);
    b.AddItem(ItemType::MovieClip, "m", "m", std::nullopt, bytes);
    b.AddItem(ItemType::Font, "t", "t", std::nullopt, bytes);
    PackageRegistry packages;
    Walk(packages, *packages.Add(b.Build(), "fuzz.uipkg"));
}

// ---- seeds ----

void WriteSeed(const std::string& dir, const std::string& name, std::uint8_t mode, const std::vector<std::uint8_t>& bytes) {
    std::string s(1, static_cast<char>(mode));
    s.append(bytes.begin(), bytes.end());
    qor::fuzz::WriteFile(dir + "/" + name, s);
}

struct Seeds {
    PackageBuilder b{"p0000001", "Main"};
    ComponentDesc comp;
    MovieClipDesc clip;
    FontDesc font;
};

// A package with an item of every described type; its component has a child of every kind
// whose settings the collector reads.
Seeds MakeSeeds() {
    Seeds s;
    PackageBuilder& b = s.b;
    b.AddAtlas("at0", "atlas0", "Main_atlas0.png").AddImage("img0", "icon", "at0", {0, 0, 8, 8}).AddSound("s", "click", "c.wav");
    s.clip.frames.resize(2);
    s.clip.frames[0].sprite = "f0";
    s.clip.frames[0].atlas = "at0";
    b.AddMovieClip("mc", "spin", s.clip);
    s.font.glyphs.resize(2);
    s.font.glyphs[0].image = "img0";
    b.AddFont("fnt", "digits", s.font);

    ComponentDesc& comp = s.comp;
    comp.kind = ObjectKind::Button;
    comp.extension = "ui://p0000001s";
    comp.controllers = {{"c", {{"0", "up"}}}};
    ChildDesc button;
    button.kind = ObjectKind::Button;
    button.src = "b";
    button.gears.push_back({7, 0, {{"0", "ui://p0000001img0"}}, true, "ui://Main/icon"});
    button.button.emplace();
    button.button->icon = "ui://p0000001img0";
    button.button->colour = 0xFFFFFFFF;
    ChildDesc loader;
    loader.kind = ObjectKind::Loader;
    loader.url = "ui://p0000001img0";
    ChildDesc text;
    text.kind = ObjectKind::Text;
    text.font = "Arial";
    ChildDesc list;
    list.kind = ObjectKind::List;
    list.list.emplace();
    list.list->defaultItem = "ui://p0000001b";
    list.list->items.resize(2);
    list.list->items[1].icon = "x";
    ChildDesc label;
    label.kind = ObjectKind::Label;
    label.label = LabelDesc{"t", "ui://p0000001img0"};
    ChildDesc combo;
    combo.kind = ObjectKind::ComboBox;
    combo.comboBox.emplace();
    combo.comboBox->items.resize(2);
    comp.children = {button, loader, text, list, label, combo};
    b.AddComponent("c", "screen", comp);
    return s;
}

void WriteSeeds(const std::string& dir) {
    Seeds s = MakeSeeds();
    WriteSeed(dir, "package_all_types", 0, s.b.Build());
    WriteSeed(dir, "package_empty", 0, PackageBuilder("e", "Empty").Build());
    // Every string these use is in the package's table already.
    WriteSeed(dir, "component", 1, s.b.ComponentData(s.comp));
    WriteSeed(dir, "movieclip", 1, s.b.MovieClipData(s.clip));
    WriteSeed(dir, "font", 1, s.b.FontData(s.font));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qor::fuzz::QuietLog();
    static const std::vector<std::string> strings = MakeSeeds().b.strings().strings();
    gStrings = &strings;
    if (const char* dir = std::getenv("QOR_FUZZ_UI_SEEDS")) {
        std::filesystem::create_directories(dir);
        WriteSeeds(dir);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    if (data[0] % 2 == 0)
        ReadPackage({rest.begin(), rest.end()});
    else
        Description(rest);
    return 0;
}
