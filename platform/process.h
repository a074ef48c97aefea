#pragma once
// Starting other programs. Programs are always started with an argument list
// (fork and exec), never through a shell, so no text of a file name or setting
// can become a command.
#include <cstddef>
#include <string>
#include <vector>

namespace qm {

// The full path of `name`: `name` itself when it holds a '/', else the first
// executable regular file "<dir>/<name>" along PATH. Empty when not found.
std::string find_program(const std::string& name);

// Starts argv[0] (looked up with find_program) with the given arguments,
// detached: it is not a child the caller must wait for, and it keeps running
// after the program ends. False when argv is empty, the program is not found
// or it could not be started.
bool start_detached(const std::vector<std::string>& argv);

// Runs argv to completion and collects at most `max_output` bytes of its
// standard output (the rest is read and dropped). Standard input is
// /dev/null, standard error is discarded. False when it could not be started
// or did not exit with status 0.
bool run_and_capture(const std::vector<std::string>& argv, std::string& output, std::size_t max_output = 64 * 1024);

}  // namespace qm
