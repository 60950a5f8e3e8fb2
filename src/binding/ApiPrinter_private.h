// What the API page and the editor files (ApiEditorFiles.cpp) share: class paths by native
// type, the parts of a deduced member's doc text, summaries as sentences.
#pragma once

#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace qor::binding {

struct MemberDesc;

namespace detail {

// The Lua path of every registered class by its native type.
const std::unordered_map<std::type_index, std::string>& ClassPaths();

// A deduced member's doc text, "names[ → result names][: note]", in its parts.
struct DeducedDoc {
    std::string_view names, resultNames, note;
};
DeducedDoc SplitDeducedDoc(const MemberDesc& m);

// The one-line summary as a sentence.
std::string Sentence(std::string_view summary);

}  // namespace detail
}  // namespace qor::binding
