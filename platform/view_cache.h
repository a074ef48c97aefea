#pragma once
// The private cache folder for the copies of stored answers that are handed to
// other programs for viewing. The archive itself is never opened by another
// program; what they get is a copy made here, readable by the user only.
#include <ctime>
#include <string>

namespace qm {

// "$XDG_CACHE_HOME/quillmate/view", with "$HOME/.cache" for an unset or
// relative XDG_CACHE_HOME. Empty when neither is known.
std::string view_cache_dir();

// Creates `dir` and its missing parents (new ones mode 0700) and makes sure it
// is a real folder (not a link) of this user with mode 0700. False when it
// cannot be created or is not ours.
bool prepare_private_dir(const std::string& dir);

// Removes the regular files directly in `dir` last changed before `cutoff`.
// Links and folders are left alone. Returns how many were removed.
int remove_files_older_than(const std::string& dir, std::time_t cutoff);

// At start-up: removes the view copies older than a day.
void prune_view_cache();

}  // namespace qm
