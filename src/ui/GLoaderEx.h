// The toolkit's loader whose content the scripts load: setting a new url first calls the clear
// function with the old one (while one was set; an empty url counts as set), then the load
// function with the new one (when it is not empty). The scripts report back with
// OnLoadFromPackageFinish (the toolkit's load from package) or OnLoadExternalTextureFinish (its
// external load success); each ends with the gear refresh the toolkit's own setter does. The
// two functions are shared by every loader and stay set until replaced; while one is absent its
// step does nothing. The loading window makes this the toolkit's loader type. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/engine/picture/Texture.h"
#include "platform/uikit/Widgets.h"

namespace qor {

class GLoaderEx : public uikit::ImageLoader {
public:
    using ContentFunc = std::function<void(GLoaderEx&, const std::string&)>;
    static ContentFunc _loadContentFunc;   // empty: loading does nothing
    static ContentFunc _clearContentFunc;  // empty: clearing calls nothing

    explicit GLoaderEx(std::string name = {}) : uikit::ImageLoader(std::move(name)) {}

    // The same url (none equals none) does nothing; otherwise clear, store, load. No gear
    // refresh: that follows the scripts' report.
    void SetUrl(std::optional<std::string> url) override;

    void OnLoadFromPackageFinish(std::string_view url);
    void OnLoadExternalTextureFinish(std::shared_ptr<engine::Texture> tex);

protected:
    // Dispose: the content cleared (the clear function told, when a url was set) while the
    // loader is still whole, then the toolkit's disposal.
    void OnDisposing() override;

private:
    void LoadContent();
    void ClearContent();
};

}  // namespace qor
