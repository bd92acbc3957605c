#pragma once
// Starts another program (the browser behind "Documentation") that lives on by itself.
//
// It starts clean of this program's signal state: every signal at its default and none
// blocked, whatever this program ignores or blocks (SIGUSR1 is ignored here without --debug,
// and threads start with signals blocked). It gets a session of its own, so a Ctrl+C meant
// for this program does not reach it, and /dev/null for its standard streams, so it never
// writes into our output or holds our pipes open.

#include <string>
#include <vector>

namespace vantora {

// argv[0] is looked up in PATH. False when the program could not be started (one line says why
// on standard output). The child is reaped off the main thread when it ends.
bool startDetached(const std::vector<std::string>& argv);

}  // namespace vantora
