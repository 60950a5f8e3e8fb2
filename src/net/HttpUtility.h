// Downloads one URL into one file and resumes an interrupted download when the server honours
// byte ranges and the resource is unchanged. For native callers only (the scripts use
// QorDownloadHttp directly).
//
// A two-byte probe ("RANGE: bytes=0-1") through the engine's web request, which stops reading
// after those two bytes also when the server ignores the range, decides: with a
// "Content-Range" and a "Last-Modified" in the answer, the marker file `savepath` + "_tmp"
// records the Last-Modified value (UTF-8, nothing else) of the bytes on disk; the same value
// next time resumes at the target's length, anything else starts from byte 0. The transfer runs
// on QorDownloadHttp; the routine writes at most one piece per frame and flushes it the next.
// The marker is deleted when the download completes (and after a failed resumed one).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/engine/scene/Component.h"

namespace qor {

class HttpUtility : public engine::Component {
public:
    // The component that runs the downloads: set when one is created, cleared when it goes.
    static HttpUtility* Instance;

    HttpUtility() = default;
    ~HttpUtility() override;

    // Starts a download on Instance. callback(true) once the file is complete, callback(false)
    // after a failure; never called when there is no Instance (an error is logged) or when the
    // component goes first. limt_speed: bytes per second, 0 or less for no cap. speed_callback,
    // when not empty, gets bytes per second after each written piece. Several downloads may run
    // at once, but not two to the same savepath. A url or savepath holding a NUL byte is refused
    // at once: engine::PlatformError (InvalidArgument), nothing started, no callback.
    static void DownloadFile(const std::string& url, const std::string& savepath, std::function<void(bool)> callback,
                             std::int32_t limt_speed, std::function<void(float)> speed_callback);

    void OnCreated() override;
    void OnDestroying() override;  // stops every download (no callbacks) and clears Instance

private:
    // The download, one step per frame. File system failures are not caught: the routine ends
    // with the error (logged by the engine) and the callback is not called.
    engine::Routine DownloadInner(std::string url, std::string savepath, std::function<void(bool)> callback,
                                  std::int32_t limt_speed, std::function<void(float)> speed_callback);
};

}  // namespace qor
