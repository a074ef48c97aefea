#pragma once
// The folder the program keeps its files in.
#include <string>

namespace qm {

// The folder of the running executable (from /proc/self/exe), without a
// trailing '/'. Empty when it cannot be found.
std::string executable_dir();

// Where the program's files live: the executable's folder when it is writable;
// otherwise (a system-wide install) "$XDG_DATA_HOME/quillmate", with
// "$HOME/.local/share" for an unset or relative XDG_DATA_HOME. The fallback
// folder and its parents are created when missing. Empty when neither exists.
std::string program_data_dir();

// The same choice for a given executable folder, so it can be tested.
std::string choose_program_data_dir(const std::string& exe_dir);

}  // namespace qm
