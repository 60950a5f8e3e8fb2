// The guard of the qorpack commands (see qorpack_private.h).
#include <algorithm>
#include <filesystem>

#include "qorpack/qorpack_private.h"

namespace qor::qorpack {

namespace {

// Messages are one line, whatever a path or a system text holds.
std::string OneLine(std::string text) {
    // Each break becomes one space, so "a\r\nb" is shown as "a  b" with two.
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

}  // namespace

// A body that returns passes its code straight through. Failure brings its own code; other
// exceptions leave kFailed. The two specific handlers must stand before std::exception, which is a
// base of both and would catch them first.
int Guarded(std::ostream& err, const std::function<int()>& body) {
    std::string message;
    int code = kFailed;
    try {
        return body();
    } catch (const Failure& e) {
        message = e.what();
        code = e.code();
    } catch (const fs::filesystem_error& e) {
        // Built from the error code and the paths, since the layout of what() differs between
        // standard libraries. A rename or copy carries two paths and is shown as "from -> to".
        message = e.code().message() + ": " + Shown(e.path1());
        if (!e.path2().empty()) message += " -> " + Shown(e.path2());
    } catch (const std::exception& e) {  // engine::PlatformError reads "<what>: <path>: <reason>"
        message = e.what();
    }
    err << "qorpack: " << OneLine(message) << '\n';
    return code;
}

}  // namespace qor::qorpack
