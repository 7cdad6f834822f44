// Files the substitute writes (its certificates and key), opened the way each
// platform keeps a private key private.
#pragma once

#include <cstdio>
#include <filesystem>

namespace quenlar::sim {

// Creates or empties path for writing; with owner_only, only the current user
// may read or write it (0600 on POSIX, an ACL of the owner alone on Windows).
// Never follows a symbolic link where the platform allows. Raises
// std::runtime_error naming the path.
std::FILE* create_output_file(const std::filesystem::path& path, bool owner_only);

}  // namespace quenlar::sim
