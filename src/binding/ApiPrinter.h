// The script-visible API as Markdown, printed from the registry itself (the same descriptors
// that registration reads), in registration order: `qorhost api` prints it and docs/lua-api.md
// is its output.
#pragma once

#include <string>

namespace qor::binding {

struct MemberDesc;

std::string ApiMarkdown();

// A member's arguments and results as the page gives them: a deduced member's types from its
// signature with the names and note of its doc text ("(path: text) → boolean"); otherwise
// its doc text as written.
std::string MemberDoc(const MemberDesc& m);

}  // namespace qor::binding
