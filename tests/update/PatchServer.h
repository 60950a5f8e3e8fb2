// A patch set served on 127.0.0.1 for the update tests: files by name with an ETag each, Range
// answered, every request recorded, and per-path misbehaviour installed by the test.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/LoopbackServer.h"
#include "util/BinaryDelta.h"
#include "util/MD5Helper.h"

namespace qor::test {

struct SeenRequest {
    std::string path;
    std::string range;  // the Range header; "" when none
};

class PatchServer {
public:
    // A handler for one path: true when it answered; false serves the file as usual.
    using Override = std::function<bool(const httplib::Request&, httplib::Response&, int call)>;

    PatchServer()
        : server_([this](httplib::Server& svr) {
              svr.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
          }) {}

    std::string base() const { return server_.url(""); }

    // Flat: each file served at its name. Content: at files/<MD5>/<name>, listed as its "url";
    // earlier versions' files stay served beside the new ones, as a publishing tree keeps them.
    enum class Layout { Flat, Content };
    static std::string ContentUrl(const std::string& name, const std::string& bytes) {
        return fmt::format("files/{}/{}", SystemExt::MD5Helper::ComputeHash(std::string_view(bytes)), name);
    }

    // A delta a file is listed with: from the version `source`; its bytes are made from it,
    // unless `bytes` gives others (a delta that makes another file).
    struct Delta {
        std::string source;
        std::optional<std::string> bytes;
    };
    using Deltas = std::map<std::string, std::vector<Delta>>;  // file name -> its deltas
    static std::string Md5(const std::string& bytes) { return SystemExt::MD5Helper::ComputeHash(std::string_view(bytes)); }
    static std::string MakeDelta(const std::string& from, const std::string& to) {
        const auto span = [](const std::string& s) {
            return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
        };
        return delta::Make(span(from), span(to));
    }

    // The patch set: files (name -> bytes) and the manifest listing them; `extra` goes inside
    // the manifest's object as raw JSON members (with a leading comma). Each delta is served at
    // files/<its MD5>/<name>.delta, as qorpack patch --delta-from publishes it.
    void Publish(int bigVersion, int assetVersion, const std::map<std::string, std::string>& files,
                 const std::string& extra = "", Layout layout = Layout::Flat, const Deltas& deltas = {}) {
        std::lock_guard lock(m_);
        if (layout == Layout::Flat) files_ = files;
        deltaUrls_.clear();
        std::string details;
        for (const auto& [name, bytes] : files) {
            if (!details.empty()) details += ",";
            std::string url;
            if (layout == Layout::Content) {
                files_[ContentUrl(name, bytes)] = bytes;
                url = fmt::format(R"(, "url": "{}")", ContentUrl(name, bytes));
            }
            if (const auto it = deltas.find(name); it != deltas.end()) {
                std::string list;
                for (const Delta& d : it->second) {
                    const std::string made = d.bytes ? *d.bytes : MakeDelta(d.source, bytes);
                    const std::string at = fmt::format("files/{}/{}.delta", Md5(made), name);
                    files_[at] = made;
                    deltaUrls_[name + "\n" + Md5(d.source)] = at;
                    list += fmt::format(R"({}{{"from": "{}", "md5": "{}", "size": {}, "url": "{}"}})",
                                        list.empty() ? "" : ", ", Md5(d.source), Md5(made), made.size(), at);
                }
                url += fmt::format(R"(, "deltas": [{}])", list);
            }
            details += fmt::format(R"({{"name": "{}", "md5": "{}", "size": {}, "ver": {}{}}})", name,
                                   Md5(bytes), bytes.size(), assetVersion, url);
        }
        manifest_ = fmt::format(R"({{"bigVersion": {}, "assetVersion": {}, "details": [{}]{}}})", bigVersion,
                                assetVersion, details, extra);
        ++generation_;
    }
    // Where the last Publish put the delta of `name` from `source` ("" when it has none).
    std::string deltaUrl(const std::string& name, const std::string& source) const {
        std::lock_guard lock(m_);
        const auto it = deltaUrls_.find(name + "\n" + Md5(source));
        return it == deltaUrls_.end() ? std::string() : it->second;
    }
    std::string manifest() const {
        std::lock_guard lock(m_);
        return manifest_;
    }
    void SetManifest(const std::string& text) {
        std::lock_guard lock(m_);
        manifest_ = text;
    }
    // Serves `bytes` under `name` without touching the manifest.
    void SetFile(const std::string& name, const std::string& bytes, bool newIdentity = true) {
        std::lock_guard lock(m_);
        files_[name] = bytes;
        if (newIdentity) ++generation_;
    }
    void SetSignature(const std::string& text) {
        std::lock_guard lock(m_);
        signature_ = text;
    }
    void On(const std::string& path, Override o) {
        std::lock_guard lock(m_);
        overrides_[path] = std::move(o);
    }
    void NoRanges(bool on) { noRanges_ = on; }

    std::vector<SeenRequest> seen() const {
        std::lock_guard lock(m_);
        return seen_;
    }
    int count(const std::string& path) const {
        int n = 0;
        for (const auto& r : seen()) n += r.path == path;
        return n;
    }
    std::uint64_t bodyBytes() const { return bodyBytes_.load(); }

    LoopbackServer& loopback() { return server_; }

private:
    void Serve(const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.path.substr(1);
        Override o;
        int call = 0;
        std::string body;
        bool found = false;
        std::string etag;
        {
            std::lock_guard lock(m_);
            seen_.push_back({req.path, HeaderOf(req.headers, "Range")});
            call = ++calls_[req.path];
            if (auto it = overrides_.find(req.path); it != overrides_.end()) o = it->second;
            if (name == "PatchAssetInfo.json") {
                body = manifest_, found = true;
            } else if (name == "PatchAssetInfo.json.sig") {
                body = signature_, found = !signature_.empty();
            } else if (auto f = files_.find(name); f != files_.end()) {
                body = f->second, found = true;
            }
            etag = fmt::format("\"{}-{}\"", generation_, body.size());
        }
        if (o && o(req, res, call)) return;
        if (!found) {
            res.status = 404;
            return;
        }
        res.set_header("ETag", etag);
        if (noRanges_) const_cast<httplib::Request&>(req).ranges.clear();
        std::uint64_t from = 0;
        if (!req.ranges.empty() && req.ranges[0].first >= 0) from = static_cast<std::uint64_t>(req.ranges[0].first);
        const std::string ifRange = HeaderOf(req.headers, "If-Range");
        if (!ifRange.empty() && ifRange != etag) {  // changed since: the whole resource
            const_cast<httplib::Request&>(req).ranges.clear();
            from = 0;
        }
        bodyBytes_ += body.size() > from ? body.size() - from : 0;
        res.set_content(body, "application/octet-stream");
    }

    mutable std::mutex m_;
    std::map<std::string, std::string> files_;
    std::map<std::string, std::string> deltaUrls_;  // name "\n" source digest -> place
    std::string manifest_, signature_;
    int generation_ = 0;
    std::map<std::string, Override> overrides_;
    std::map<std::string, int> calls_;
    std::vector<SeenRequest> seen_;
    std::atomic<bool> noRanges_{false};
    std::atomic<std::uint64_t> bodyBytes_{0};
    // Last, so that it goes first: its threads, which serve from the members above, are joined
    // before those members end.
    LoopbackServer server_;
};

}  // namespace qor::test
