// Wrappers of UI support: the resource collector.
#include <string>
#include <vector>

#include "binding/DeducedWrappers.h"
#include "binding/Lua_Own.h"
#include "ui/UIResCollector.h"

namespace qor::binding {

namespace {
// The plain signature lets Static work out the script's side: one text in, a list of texts out.
std::vector<std::string> CollectByPackageName(const std::string& name) { return UIResCollector::CollectByPackageName(name); }
std::vector<std::string> CollectByURL(const std::string& url) { return UIResCollector::CollectByURL(url); }
// The two lists differ in how they count: a file used by two items of a package appears twice in
// the first and once in the second. A caller that loads or counts files from CollectByPackageName
// has to drop the repeats itself.
constexpr MemberDesc kUIResCollectorMembers[] = {
    Static<&CollectByPackageName>("CollectByPackageName",
                                  "name → the resource files of the package's items, in item order (duplicates kept); "
                                  "an error for an unknown package"),
    Static<&CollectByURL>("CollectByURL", "url → every file the item and what it uses need, each once; an item that "
                                          "is not found is logged (\"找不到PackageItem url\") and skipped"),
};
}  // namespace

// The class has static members only, so it lists no constructor.
const ClassDesc Lua_UIResCollector::desc = {
    "UIResCollector", "Lua_UIResCollector", &typeid(UIResCollector), nullptr, nullptr, nullptr, nullptr,
    kUIResCollectorMembers, "which resource files a UI package or item needs"};

void Lua_UIResCollector::reg(lua_State* L) { RegisterClass<UIResCollector>(L, desc); }

}  // namespace qor::binding
