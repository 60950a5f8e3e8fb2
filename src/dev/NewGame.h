// `qorhost new NAME`: writes a small working game into a new folder: the project file, an entry
// script and two modules, a UI package description with a button, a prefab with a box collider,
// a test file and a README that explains each project field and the commands.
#pragma once

#include <ostream>
#include <string>

namespace qor::dev {

// Writes the game into `folder` (created; an existing folder must be empty) and prints one line
// per file on `out`. std::runtime_error saying what is wrong when the folder is not empty or a
// file cannot be written.
void WriteNewGame(const std::string& folder, std::ostream& out);

}  // namespace qor::dev
