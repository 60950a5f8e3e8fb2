// uipkg dump: a package file as text, every description decoded with the positioned reader.
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>

#include "platform/uikit/ByteBuffer.h"
#include "platform/uikit/Package.h"
#include "uipkg/Commands.h"

namespace qor::uipkg {

namespace {

using uikit::ByteBuffer;
using uikit::PackageItem;
namespace K = uikit::ObjectKind;

// Keeps a missing string apart from an empty one: no string prints as a bare -, an empty string as
// "".
std::string Q(std::optional<std::string_view> s) { return s ? "\"" + std::string(*s) + "\"" : "-"; }

// Reads x, y, w, h as separate declarators, which run left to right. Reading inside the
// concatenation would leave the order of the reads open.
std::string Rect(ByteBuffer& b) {
    const int x = b.ReadInt(), y = b.ReadInt(), w = b.ReadInt(), h = b.ReadInt();
    return "[" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," + std::to_string(h) + "]";
}

// Calls f(i) for each entry of a list whose count was just read, at the entry's start, and
// goes to the next entry by its length.
template <typename F>
void Entries(ByteBuffer& b, int count, F&& f) {
    for (int i = 0; i < count; ++i) {
        // The entry starts after its length field, so start is taken once the length has been
        // read. With a length of 12 and a start of 42, the next entry is at 54, wherever f left
        // the reader. That lets f read only part of an entry or seek about inside it.
        const int len = b.ReadLength();
        const int start = b.position();
        f(i);
        b.SetPosition(start + len);
    }
}

// Decodes one child record. Its blocks are found relative to at, the record's own start, not the
// start of the component's data. Block 0 is required; the others are printed only if Seek finds
// them.
void Child(ByteBuffer& b, int at, std::ostream& out) {
    if (!b.Seek(at, 0)) b.Fail("child record at " + std::to_string(at) + " has no block 0");
    const int kind = b.ReadByte();
    const auto src = b.ReadS();
    const auto pkg = b.ReadS();
    const auto name = b.ReadS();
    // The strings are stored as src, pkg, name but printed name first, so they are read into
    // locals beforehand. The rect comes last in the record and can be read while printing.
    out << "kind " << kind << " name " << Q(name) << " src " << Q(src) << " pkg " << Q(pkg) << " rect " << Rect(b) << '\n';
    if (b.Seek(at, 2)) {
        Entries(b, b.ReadShort(), [&](int) {
            const int type = b.ReadByte();
            const int controller = b.ReadShort();
            out << "      gear " << type << " controller " << controller << " pages";
            const int pages = b.ReadShort();
            for (int p = 0; p < pages; ++p) {
                const auto id = b.ReadS();
                out << ' ' << Q(id);
                // A value follows only a page id that is present. Reading one after a null id
                // would take bytes of the next field and shift the rest of the gear.
                if (id) out << '=' << Q(b.ReadS());
            }
            // A flag precedes the default, so a default that is null prints "default -", while a
            // gear without one prints nothing.
            if (b.ReadBool()) out << " default " << Q(b.ReadS());
            out << '\n';
        });
    }
    if (b.Seek(at, 5)) out << "      content " << Q(b.ReadS()) << '\n';
    if (b.Seek(at, 6)) {
        // The block names its own layout in its first byte, and that byte, not the child's kind
        // read above, picks the branch.
        const int settings = b.ReadByte();
        if (settings == K::Button) {
            out << "      button title " << Q(b.ReadS());
            out << " selected " << Q(b.ReadS());
            out << " icon " << Q(b.ReadS());
            out << " selectedIcon " << Q(b.ReadS());
            // The colour is stored only when its flag is set. The cast keeps a value with the top
            // bit set from printing as negative: -1 shows as 4294967295.
            if (b.ReadBool()) out << " colour " << static_cast<std::uint32_t>(b.ReadInt());
            out << " fontSize " << b.ReadInt();
            out << " controller " << b.ReadShort();
            out << " page " << Q(b.ReadS());
            out << " sound " << Q(b.ReadS()) << '\n';
        } else if (settings == K::Label) {
            out << "      label title " << Q(b.ReadS());
            out << " icon " << Q(b.ReadS()) << '\n';
        } else if (settings == K::ComboBox) {
            out << "      combobox\n";
            Entries(b, b.ReadShort(), [&](int i) {
                out << "        item " << i << " text " << Q(b.ReadS());
                out << " value " << Q(b.ReadS());
                out << " icon " << Q(b.ReadS()) << '\n';
            });
            // Title and icon follow the last item; Entries has left the reader exactly there, or
            // just after the count if the list is empty.
            out << "        title " << Q(b.ReadS());
            out << " icon " << Q(b.ReadS()) << '\n';
        } else {
            out << "      settings of kind " << settings << '\n';
        }
    }
    if (b.Seek(at, 8)) {
        out << "      list default " << Q(b.ReadS()) << '\n';
        Entries(b, b.ReadShort(), [&](int i) {
            out << "        item " << i << " url " << Q(b.ReadS());
            out << " title " << Q(b.ReadS());
            out << " selected " << Q(b.ReadS());
            out << " icon " << Q(b.ReadS());
            out << " selectedIcon " << Q(b.ReadS()) << '\n';
        });
    }
}

void Component(const PackageItem& item, ByteBuffer& b, std::ostream& out) {
    if (b.Seek(0, 0)) {
        const int w = b.ReadInt();
        out << "  size " << w << "x" << b.ReadInt() << '\n';
    }
    if (b.Seek(0, 1)) {
        Entries(b, b.ReadShort(), [&](int) {
            out << "  controller " << Q(b.ReadS()) << " pages";
            const int pages = b.ReadShort();
            for (int p = 0; p < pages; ++p) {
                // Unlike gear pages, a controller page has both strings stored even when its id is
                // null, so both are read unconditionally.
                out << ' ' << Q(b.ReadS());
                out << '=' << Q(b.ReadS());
            }
            out << '\n';
        });
    }
    if (b.Seek(0, 2)) {
        Entries(b, b.ReadShort(), [&](int i) {
            out << "    child " << i << ' ';
            // The position here is the entry's start, which Child needs as the base for its seeks.
            // Entries then restores the reader for the next child.
            Child(b, b.position(), out);
        });
    }
    if (b.Seek(0, 6)) {
        // This block carries no kind byte, unlike block 6 of a child, so the item's objectKind
        // must tell how to read it. For other kinds it is left unprinted.
        if (item.objectKind == K::Button) {
            const int mode = b.ReadByte();
            out << "  button mode " << mode << " sound " << Q(b.ReadS()) << '\n';
        } else if (item.objectKind == K::ComboBox) {
            out << "  combobox dropdown " << Q(b.ReadS()) << '\n';
        }
    }
}

void MovieClip(ByteBuffer& b, std::ostream& out) {
    if (b.Seek(0, 0)) {
        const int interval = b.ReadInt();
        const bool swing = b.ReadBool();
        out << "  interval " << interval << " swing " << (swing ? "yes" : "no") << " repeatDelay " << b.ReadInt() << '\n';
    }
    if (b.Seek(0, 1)) {
        Entries(b, b.ReadShort(), [&](int i) {
            const std::string rect = Rect(b);
            const int delay = b.ReadInt();
            out << "    frame " << i << " rect " << rect << " delay " << delay << " sprite " << Q(b.ReadS()) << '\n';
        });
    }
}

void Font(ByteBuffer& b, std::ostream& out) {
    if (b.Seek(0, 0)) {
        const bool fromSprite = b.ReadBool();
        const int size = b.ReadInt();
        out << "  fromSprite " << (fromSprite ? "yes" : "no") << " size " << size << " lineHeight " << b.ReadInt() << '\n';
    }
    if (b.Seek(0, 1)) {
        const int count = b.ReadInt();
        // A negative count would make Entries loop zero times and pass the damage off as an empty
        // font.
        if (count < 0) b.Fail("negative glyph count " + std::to_string(count));
        // Each glyph takes at least its 2-byte length.
        if (count > (b.size() - b.position()) / 2) b.Fail("glyph count " + std::to_string(count) + " runs past the end");
        Entries(b, count, [&](int i) {
            // Character codes use all 16 bits. Without the cast, 65313 would print as -223.
            const int ch = static_cast<std::uint16_t>(b.ReadShort());
            const auto image = b.ReadS();
            const std::string rect = Rect(b);
            out << "    glyph " << i << " char " << ch << " image " << Q(image) << " rect " << rect << " advance "
                << b.ReadInt() << '\n';
        });
    }
}

}  // namespace

// Writes as it decodes, so when damage throws, out already holds everything up to that point. Dump
// relies on this to show partial text.
void DumpPackage(const uikit::Package& p, std::ostream& out) {
    out << "package " << Q(p.name()) << " id " << Q(p.id()) << ": " << p.items().size() << " items, "
        << p.sprites().size() << " sprites\n";
    for (std::size_t i = 0; i < p.items().size(); ++i) {
        const PackageItem& item = p.items()[i];
        out << "item " << i << ' ' << uikit::ItemTypeName(item.type) << " id " << Q(item.id) << " name " << Q(item.name)
            << " file " << Q(item.file);
        if (item.type == uikit::ItemType::Component) out << " kind " << int(item.objectKind);
        out << " data " << item.data.size() << " bytes\n";
        // Without data there are no blocks to seek, so the item's summary line is all it gets.
        if (item.data.empty()) continue;
        ByteBuffer b = item.Reader();
        if (item.type == uikit::ItemType::Component) Component(item, b, out);
        if (item.type == uikit::ItemType::MovieClip) MovieClip(b, out);
        if (item.type == uikit::ItemType::Font) Font(b, out);
    }
    for (const auto& [id, s] : p.sprites())
        out << "sprite " << Q(id) << " atlas " << Q(s.atlas) << " rect [" << s.x << ',' << s.y << ',' << s.width << ','
            << s.height << "]\n";
}

int Dump(const std::string& package, std::ostream& out, std::ostream& err) {
    std::ifstream in(package, std::ios::binary);
    if (!in) {
        err << "uipkg: cannot read: " << package << '\n';
        return kFailed;
    }
    // The extra parentheses around the first iterator make this a variable; without them the line
    // would declare a function.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        const auto p = uikit::Package::FromBytes(std::move(bytes), package);
        std::ostringstream text;  // what was read stays on stdout even when a description is damaged
        try {
            DumpPackage(*p, text);
        } catch (const uikit::DescriptionError&) {
            // The partial text goes out first, then the rethrow lets the outer handler print the
            // message and return kFailed. Damage found already in FromBytes skips this and prints
            // only the message.
            out << text.str();
            throw;
        }
        out << text.str();
        return kOk;
    } catch (const uikit::DescriptionError& e) {
        err << "uipkg: damaged: " << e.what() << '\n';
        return kFailed;
    }
}

}  // namespace qor::uipkg
