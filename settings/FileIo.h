#pragma once
// The file operations under setup.ini: read a whole regular file without blocking on odd files,
// follow symlinks to the file they name, and replace a file's contents all or nothing (temporary
// file in the same directory, fsync, rename over the old one).

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnok::fileio {

// Larger files are not read (and so never rewritten): they cannot be a settings file.
constexpr size_t kMaxFileBytes = size_t{256} << 20;

struct FileMeta {
  mode_t mode = 0;  // permission bits only
  uid_t uid = 0;
  gid_t gid = 0;
};

struct ReadResult {
  enum Status { kOk, kMissing, kFailed } status = kFailed;
  std::string bytes;
  FileMeta meta;
};

// kMissing only when the file does not exist; directories, devices, FIFOs, unreadable or too
// large files are kFailed.
ReadResult ReadWholeFile(const std::filesystem::path& path);

// The path with every symlink on its last component followed; a dangling link gives the path it
// points to. nullopt on a loop or an error other than "does not exist".
std::optional<std::filesystem::path> FollowSymlinks(const std::filesystem::path& path);

// Writes bytes as the new contents of target. With old set, the new file takes its mode and
// (where permitted) its owner; without, the mode is 0666 less the umask. On any failure the old
// file is left as it was, no temporary file remains, and false is returned.
bool ReplaceFile(const std::filesystem::path& target, std::string_view bytes,
                 const std::optional<FileMeta>& old);

}  // namespace varnok::fileio
