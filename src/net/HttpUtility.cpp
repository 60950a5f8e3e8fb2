// The resumable file download: probe, resume decision, then QorDownloadHttp frame by frame.
#include "net/HttpUtility.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "net/QorDownloadHttp.h"
#include "platform/engine/core/Log.h"
#include "platform/engine/core/PathText.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/web/WebRequest.h"

namespace qor {

namespace fs = std::filesystem;
using engine::Log;
using engine::NextFrame;

namespace {

std::string MarkerPath(const std::string& savepath) { return savepath + "_tmp"; }

// The marker's whole text, or nothing when there is no marker.
std::optional<std::string> ReadMarker(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteMarker(const std::string& path, const std::string& lastModified) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(lastModified.data(), static_cast<std::streamsize>(lastModified.size()));
    out.close();
    if (!out) throw std::runtime_error("HttpUtility: cannot write the marker file '" + path + "'");
}

double Now() { return engine::Engine::Get().RealTimeSinceStart(); }

}  // namespace

HttpUtility* HttpUtility::Instance = nullptr;

HttpUtility::~HttpUtility() {
    if (Instance == this) Instance = nullptr;
}

void HttpUtility::OnCreated() { Instance = this; }

void HttpUtility::OnDestroying() {
    StopAllRoutines();  // each download's state goes with its routine: transfers end, files close
    if (Instance == this) Instance = nullptr;
}

void HttpUtility::DownloadFile(const std::string& url, const std::string& savepath,
                               std::function<void(bool)> callback, std::int32_t limt_speed,
                               std::function<void(float)> speed_callback) {
    // Refused before anything starts: the probe and the transfer would fetch a shorter URL, and
    // the target would be the file named by the text before the NUL.
    engine::RefuseNul("HttpUtility.DownloadFile", url, "url");
    engine::RefuseNul("HttpUtility.DownloadFile", savepath, "savepath");
    if (!Instance) {
        Log::Error("HttpUtility: no instance to download '{0}'", savepath);
        return;
    }
    Instance->StartRoutine(Instance->DownloadInner(url, savepath, std::move(callback), limt_speed,
                                                   std::move(speed_callback)));
}

engine::Routine HttpUtility::DownloadInner(std::string url, std::string savepath,
                                           std::function<void(bool)> callback, std::int32_t limt_speed,
                                           std::function<void(float)> speed_callback) {
    // Paths use "/" only.
    std::replace(savepath.begin(), savepath.end(), '\\', '/');
    bool is_error = false;

    // The probe: two bytes, to see whether the server honours ranges and what version it has.
    engine::WebRequest www(url);
    www.AddHeader("RANGE", "bytes=0-1");
    www.SetMaxBody(2);  // a server that ignores the range would send the whole resource
    www.Start();

    // The request is published at a frame boundary, so a failure usually shows only together
    // with done, which ends the wait without this test.
    while (true) {
        if (!www.errorText().empty()) {
            Log::Error("{0}, url '{1}'", www.errorText(), url);
            is_error = true;
            break;
        }
        co_yield NextFrame{};
        if (www.done()) break;
    }

    // Resume only when the server honours ranges and the resource is the one on disk.
    bool need_restart_download = true;
    const std::string marker = MarkerPath(savepath);
    if (const auto range = www.FindHeader("Content-Range"); range && !range->empty()) {
        const auto lastModified = www.FindHeader("Last-Modified");
        if (lastModified && !lastModified->empty()) {
            if (ReadMarker(marker) == *lastModified)
                need_restart_download = false;
            else
                WriteMarker(marker, *lastModified);
        }
    }

    // The target.
    std::fstream fp;
    std::int64_t off = 0;
    if (need_restart_download) {
        fp.open(savepath, std::ios::out | std::ios::binary | std::ios::trunc);
        if (!fp) throw std::runtime_error("HttpUtility: cannot create '" + savepath + "'");
    } else {
        std::error_code ec;
        if (!fs::is_regular_file(savepath, ec)) {
            Log::Error("HttpUtility: the file to resume '{0}' does not exist", savepath);
            if (callback) callback(false);
            co_return;
        }
        fp.open(savepath, std::ios::in | std::ios::out | std::ios::binary);  // keeps the bytes
        if (!fp) throw std::runtime_error("HttpUtility: cannot open '" + savepath + "'");
        off = static_cast<std::int64_t>(fs::file_size(savepath));
    }

    // A frame between opening the target and starting the transfer.
    co_yield NextFrame{};

    // The transfer, from the first byte not on disk.
    QorDownloadHttp cowww;
    const std::int64_t start = !need_restart_download && off > 0 ? off : 0;
    if (limt_speed <= 0) limt_speed = -1;
    is_error = false;  // a failed probe does not count against the download
    cowww.Start(url, limt_speed, "", start);
    fp.seekp(off);
    float st = static_cast<float>(Now());
    std::span<const std::uint8_t> buff;  // valid until the next GetData

    // One piece a frame, flushed in the next.
    while (true) {
        if (cowww.IsError()) {
            Log::Error("{0}, url '{1}'", cowww.GetError(), url);
            is_error = true;
            break;
        }
        if (auto bytes = cowww.GetData()) {
            buff = *bytes;
            fp.write(reinterpret_cast<const char*>(buff.data()), static_cast<std::streamsize>(buff.size()));
            if (!fp) throw std::runtime_error("HttpUtility: cannot write to '" + savepath + "'");
            co_yield NextFrame{};
            fp.flush();
            if (!fp) throw std::runtime_error("HttpUtility: cannot write to '" + savepath + "'");
            const float now = static_cast<float>(Now());
            if (speed_callback) speed_callback(static_cast<float>(buff.size()) / (now - st));
            st = now;
        } else {
            co_yield NextFrame{};
        }
        if (cowww.IsDone() && !cowww.HasFill()) {
            need_restart_download = false;
            break;
        }
        buff = {};
    }

    // Finish: the marker goes once the download completed (or a resumed one failed).
    fp.close();
    cowww.Stop();
    if (!need_restart_download) {
        std::error_code ec;
        fs::remove(marker, ec);
    }
    if (callback) callback(!is_error);
}

}  // namespace qor
