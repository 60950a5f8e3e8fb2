/*
 * The non-template half of ReadPackageRecord: it fetches a manifest's text and turns failures into
 * engine errors.
 */
#include "assets/AssetRecords.h"

#include <fmt/format.h>

#include "platform/engine/core/Errors.h"
#include "platform/engine/scene/Engine.h"
#include "util/IOEx.h"

namespace qor {

std::string PackageLocation(const std::string& relName) {
    return fmt::format("{0}/{1}", engine::Engine::Get().streamingAssetsPath(), relName);
}

std::string ReadPackageText(const std::string& relName) {
    std::optional<std::string> text = IOEx::ReadAllTextFromStreamingAssets(relName);
    // Only absence is an error here; text that is present but empty passes through, and
    // ReadPackageRecord deals with it.
    if (!text)
        engine::ThrowError(engine::ErrorKind::NotFound,
                           fmt::format("{}: missing from the application package", PackageLocation(relName)));
    // Without the move, the string would be copied out of the optional.
    return std::move(*text);
}

void ThrowRecordError(const std::string& where, const std::string& what) {
    engine::ThrowError(engine::ErrorKind::InvalidArgument, fmt::format("{}: {}", where, what));
}

}  // namespace qor
