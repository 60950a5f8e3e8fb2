// The pack commands of qorpack: create, list, cat, ext, extract.
#include <map>
#include <set>

#include "qorpack/qorpack_private.h"
#include "util/IOEx.h"

namespace qor::qorpack {

namespace {

Bytes TextBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

void WriteOut(std::ostream& out, std::span<const std::uint8_t> bytes) {
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) throw Failure("cannot write", "standard output");
}

// The entry names the reader will see; a clash means only the later file can be read back.
void WarnAboutNames(const std::vector<FoundFile>& files, std::ostream& err) {
    std::map<std::string, std::string> seen;  // entry name -> the first relative path giving it
    for (const auto& f : files) {
        if (!IsAscii(f.rel)) err << "qorpack: warning: a non-ASCII name is stored with '?': " << f.rel << '\n';
        auto [it, fresh] = seen.emplace(EntryName(f.rel), f.rel);
        if (!fresh)
            err << "qorpack: warning: " << it->second << " and " << f.rel << " share the entry name " << it->first
                << "; only the later one can be read\n";
    }
}

}  // namespace

int Create(const CreateArgs& a, std::ostream& out, std::ostream& err) {
    return Guarded(err, [&] {
        if (a.extFile.has_value() + a.extText.has_value() + a.baseOf.has_value() > 1)
            throw Failure("give at most one of", "--ext-file, --ext-text, --base-of", kUsage);
        const fs::path folder = a.folder;
        if (!fs::is_directory(folder)) throw Failure(fs::exists(folder) ? "not a folder" : "no such folder", a.folder);
        if (fs::is_directory(a.out)) throw Failure("not a file", a.out);
        if (IsWithin(a.out, folder)) throw Failure("the pack would lie inside the folder it packs", a.out);
        const auto files = ListFiles(folder);
        if (files.empty()) throw Failure("no files to pack in", a.folder);

        std::optional<Bytes> ext;
        if (a.extFile) {
            if (!fs::is_regular_file(*a.extFile)) throw Failure("no such file", *a.extFile);
            ext = IOEx::ReadAllBytes(*a.extFile);
        } else if (a.extText) {
            ext = TextBytes(*a.extText);
        } else if (a.baseOf) {
            ext = BaseDigest(*a.baseOf);
        }
        if (ext && ext->empty()) err << "qorpack: warning: empty extra data is stored as none: " << a.out << '\n';

        WarnAboutNames(files, err);
        PackInto(folder, files, a.out, ext ? std::optional<std::span<const std::uint8_t>>(*ext) : std::nullopt);
        out << "packed " << Count(files.size(), "file") << " into " << a.out << " (" << FileSize(a.out) << " bytes)\n";
        return kOk;
    });
}

int List(const ListArgs& a, std::ostream& out, std::ostream& err) {
    return Guarded(err, [&] {
        OpenPack pack(a.pack);
        size_t unreadable = 0;
        for (const auto& name : pack->names()) {
            // The reader lower-cases every look-up, so a name that another writer stored with
            // upper-case letters is listed from the table but cannot be read by name.
            if (name != ToLowerAscii(name))
                err << "qorpack: warning: look-ups cannot reach an entry name with upper-case letters: " << name
                    << '\n';
            const auto e = pack.locate(name);
            out << name << '\t';
            if (e.offset < 0) out << '-'; else out << e.offset;
            out << '\t';
            if (e.size < 0) out << '-'; else out << e.size;
            out << '\n';
            if (e.offset < 0 || e.size < 0) ++unreadable;
        }
        out.flush();
        if (unreadable)
            throw Failure("damaged entries (" + std::to_string(unreadable) + " of " + std::to_string(pack->names().size()) + ") in",
                          a.pack);
        return kOk;
    });
}

int Cat(const CatArgs& a, std::ostream& out, std::ostream& err) {
    return Guarded(err, [&] {
        OpenPack pack(a.pack);
        WriteOut(out, pack.read(a.name));
        return kOk;
    });
}

int Ext(const ExtArgs& a, std::ostream& out, std::ostream& err) {
    return Guarded(err, [&] {
        OpenPack pack(a.pack);
        auto ext = pack->GetExtData();
        // A header that names an extra block which cannot be read is damage, not "none": a patch
        // code pack would otherwise pass for one without a base digest.
        if (!ext && pack->hasExtData()) throw Failure("damaged extra data in", a.pack);
        if (!ext) {
            err << "qorpack: no extra data: " << a.pack << '\n';
            return kOk;
        }
        WriteOut(out, *ext);
        return kOk;
    });
}

int Extract(const ExtractArgs& a, std::ostream& out, std::ostream& err) {
    return Guarded(err, [&] {
        OpenPack pack(a.pack);
        const fs::path dir = a.dir;

        // Every name is checked before anything is written.
        std::vector<std::string> names;  // table order, each name once
        std::set<std::string> unique;
        for (const auto& n : pack->names()) {
            if (auto why = UnsafeRelativePath(n); !why.empty()) throw Failure("unsafe entry name (" + why + ")", n);
            if (unique.insert(n).second) names.push_back(n);
        }
        for (const auto& n : names)
            for (size_t slash = n.find('/'); slash != std::string::npos; slash = n.find('/', slash + 1))
                if (unique.count(n.substr(0, slash))) throw Failure("entry name is also a folder of another entry", n.substr(0, slash));
        if (fs::exists(dir) && !fs::is_directory(dir)) throw Failure("not a folder", a.dir);
        for (const auto& n : names)
            if (!IsWithin(dir / n, dir)) throw Failure("entry would land outside the folder through a link", n);

        fs::create_directories(dir);
        for (const auto& n : names) WriteWhole(dir / n, pack.read(n));
        out << "extracted " << Count(names.size(), "file") << " into " << a.dir << '\n';
        return kOk;
    });
}

}  // namespace qor::qorpack
