#include "binding/ApiGuide.h"

namespace qor::binding {

std::string ApiGuideMarkdown() { return {}; }

}  // namespace qor::binding
