// The first step of every program, before anything else runs; on Windows it
// is where the steps below are taken.
#pragma once

namespace quenlar::platform {

// Loads system DLLs from System32 alone (never a copy beside the program),
// starts OpenSSL without any configuration file (its built-in folder is one
// any local user could create), and keeps the process's heap, where the
// passwords are, out of crash reports. Returns false when the DLL search
// order could not be restricted; the other steps are taken all the same.
bool secure_process_start();

}  // namespace quenlar::platform
