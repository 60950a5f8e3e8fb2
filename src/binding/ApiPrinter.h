// The script-visible API as Markdown, printed from the registry itself (the same descriptors
// that registration reads), in registration order: `qorhost api` prints it and docs/lua-api.md
// is its output.
#pragma once

#include <string>

namespace qor::binding {

std::string ApiMarkdown();

}  // namespace qor::binding
