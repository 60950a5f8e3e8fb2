// Wrapper of the engine's texture (engine.Texture), which the scripts hand to
// GLoaderEx.OnLoadExternalTextureFinish.
#include "binding/Registry_private.h"
#include "platform/engine/picture/Texture.h"

namespace qor::binding {

// Lets scripts create an engine.Texture from a width and height, read its size, and fill it by
// decoding an image. Construction goes through the Constructor template, and EnginePictureEntries
// passes the wrapper to the registry.
QOR_BINDING_WRAPPER(Lua_engine_Texture);

// ============================================================================ engine.Texture

namespace {
// Width and height have getters alone, so scripts cannot assign them.
constexpr MemberDesc kTextureMembers[] = {
    PropertyOf<&engine::Texture::width>("width", "pixels"),
    PropertyOf<&engine::Texture::height>("height", "pixels"),
    Method<&engine::Texture::DecodeImage>(
        "DecodeImage", "encoded → decoded: a JPEG or PNG image's size and pixels; false (unchanged) for other bytes"),
};
}  // namespace

// The constructor and its slot name the same Constructor instantiation; if the parameter types
// change, change both, along with the signature in constructorDoc.
const ClassDesc Lua_engine_Texture::desc = {
    .path = "engine.Texture", .wrapper = "Lua_engine_Texture", .type = &typeid(engine::Texture),
    .constructor = &Constructor<engine::Texture, int, int>::fn,
    .constructorSlot = &PatchSlotOf<&Constructor<engine::Texture, int, int>::fn>,
    .constructorDoc = "(width: integer, height: integer): opaque white; sizes below 1 count as 1",
    .members = kTextureMembers, .summary = "RGBA pixels in memory, sized by decoding an image",
};

void Lua_engine_Texture::reg(lua_State* L) { RegisterClass<engine::Texture>(L, desc); }

std::vector<RegEntry> EnginePictureEntries() {
    return {
        ClassEntry<Lua_engine_Texture>(kBindEngine),
    };
}

}  // namespace qor::binding
