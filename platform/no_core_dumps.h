// Keeping the passwords a process holds out of core files and out of the
// reach of debuggers of the same user. One file per platform implements it.
#pragma once

namespace quenlar::platform {

// Sets the process's core-file limit to 0 and marks it as not dumpable, so
// that a crash writes no core with passwords in it and no other process of
// the user can read its memory. Called first thing at start-up; a step the
// system refuses is left as it is (the program still runs).
void forbid_core_dumps();

}  // namespace quenlar::platform
