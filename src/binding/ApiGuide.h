// The script writer's guide of the API page: what the scripts need to know beyond the class
// tables (the entry script's contract, the module names, routines, the host's own objects,
// downloads, clamps), as Markdown sections.
#pragma once

#include <string>

namespace qor::binding {

// Markdown: "## " sections, each ending with a blank line.
std::string ApiGuideMarkdown();

}  // namespace qor::binding
