/*
 * Passes a loader's url changes to two shared functions: SetUrl clears under the old url, stores
 * the new one and loads. The content arrives separately, through one of the two finish methods,
 * which put it in and refresh the gears.
 */
#include "ui/GLoaderEx.h"

#include "platform/luart/LuaProfile.h"
#include "platform/uikit/Toolkit.h"

namespace qor {

GLoaderEx::ContentFunc GLoaderEx::_loadContentFunc;
GLoaderEx::ContentFunc GLoaderEx::_clearContentFunc;

void GLoaderEx::SetUrl(std::optional<std::string> url) {
    // Setting the same url again therefore does not reload the content.
    if (url == this->url()) return;
    ClearContent();  // while the old url is still set
    StoreUrl(std::move(url));
    LoadContent();
}

void GLoaderEx::LoadContent() {
    const std::optional<std::string>& u = url();
    if (!u || u->empty()) return;
    luart::ProfileSample sample("GLoaderEx.LoadContent");
    // Copies: the function may replace itself, or set this loader's url again.
    const std::string current = *u;
    if (ContentFunc load = _loadContentFunc) load(*this, current);
}

void GLoaderEx::ClearContent() {
    // The toolkit's own content goes first, so the clear function runs on a loader that has
    // already dropped it.
    ImageLoader::ClearContent();
    const std::optional<std::string>& u = url();
    if (!u) return;
    luart::ProfileSample sample("GLoaderEx.ClearContent");
    const std::string current = *u;
    if (ContentFunc clear = _clearContentFunc) clear(*this, current);
}

void GLoaderEx::OnLoadFromPackageFinish(std::string_view url) {
    LoadFromPackage(url);
    UpdateGear();
}

void GLoaderEx::OnLoadExternalTextureFinish(std::shared_ptr<engine::Texture> tex) {
    OnExternalLoadSuccess(uikit::Toolkit::Get().WrapTexture(std::move(tex)));
    UpdateGear();
}

void GLoaderEx::OnDisposing() {
    ClearContent();  // ImageLoader::OnDispose, the toolkit's disposal, follows
}

}  // namespace qor
