/*
 * Reads a file into memory and puts new contents in its place without leaving it half written.
 * ReadWholeFile returns the bytes with the mode and owner in a FileMeta, the form in which
 * ReplaceFile takes them to give the new file the same ones. ReplaceFile does not follow links:
 * the rename would replace a symlink itself, so such a path has to go through FollowSymlinks
 * first. Failures come back as a status, nullopt or false.
 */
#include "FileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#include "UniqueFd.h"

namespace varnok::fileio {
namespace {

// Removes the temporary file unless it has been renamed into place.
class TempName {
 public:
  explicit TempName(std::filesystem::path p) : path_(std::move(p)) {}
  TempName(const TempName&) = delete;
  TempName& operator=(const TempName&) = delete;
  ~TempName() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::filesystem::path& path() const { return path_; }
  void Release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// write may take only part of the bytes: 4 of 10 leave 6 for the next pass. A result of 0 counts
// as failure, so the loop cannot spin without progress.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::filesystem::path TempPathFor(const std::filesystem::path& target, unsigned attempt) {
  // Unique within this process; O_EXCL and a new attempt settle clashes with anything else.
  static std::atomic<unsigned> counter{0};
  // The first call in process 123 for setup.ini gives .setup.ini.tmp123-0-0.
  std::string name = "." + target.filename().string() + ".tmp" + std::to_string(::getpid()) + "-" +
                     std::to_string(counter++) + "-" + std::to_string(attempt);
  return target.parent_path() / name;
}

}  // namespace

ReadResult ReadWholeFile(const std::filesystem::path& path) {
  // The status starts as kFailed, so the early returns below need not set it.
  ReadResult r;
  // O_NONBLOCK so that a FIFO in the file's place cannot stall the open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    r.status = errno == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
    return r;
  }
  struct stat st {};
  // Checked on the open descriptor, so the answer holds for the very file that is read.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<unsigned long long>(st.st_size) > kMaxFileBytes)
    return r;
  r.meta = {static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
  r.bytes.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  for (;;) {
    if (got == r.bytes.size()) {
      // The file may have grown since fstat; read on in steps, within the limit.
      if (r.bytes.size() >= kMaxFileBytes + 1) return r;
      r.bytes.resize(std::min(r.bytes.size() + 65536, kMaxFileBytes + 1));
    }
    // There must be room in the buffer here, since a read of zero length would return 0 and pass
    // for the end: a file of 100 bytes, read in full, first grows it to 65636.
    ssize_t n = ::read(fd.get(), r.bytes.data() + got, r.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.bytes.clear();
      return r;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > kMaxFileBytes) {
    r.bytes.clear();
    return r;
  }
  r.bytes.resize(got);
  r.status = ReadResult::kOk;
  return r;
}

std::optional<std::filesystem::path> FollowSymlinks(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  for (int depth = 0; depth < 40; ++depth) {
    std::error_code ec;
    auto status = std::filesystem::symlink_status(p, ec);
    if (ec) {
      if (status.type() == std::filesystem::file_type::not_found) return p;
      return std::nullopt;
    }
    if (!std::filesystem::is_symlink(status)) return p;
    std::filesystem::path next = std::filesystem::read_symlink(p, ec);
    if (ec) return std::nullopt;
    // A relative target counts from the link's own directory: /a/x naming b/y gives /a/b/y.
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return std::nullopt;
}

bool ReplaceFile(const std::filesystem::path& target, std::string_view bytes,
                 const std::optional<FileMeta>& old) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path temp_path = TempPathFor(target, attempt);
    UniqueFd fd(
        ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd) {
      if (errno == EEXIST) continue;
      return false;
    }
    // Made only once the open has succeeded, so a file that already had this name is not unlinked.
    TempName temp(temp_path);
    if (old) {
      // Owner first: a change of owner can clear set-id bits, which the chmod then restores.
      struct stat st {};
      if (::fstat(fd.get(), &st) == 0 && (st.st_uid != old->uid || st.st_gid != old->gid)) {
        // A refused change of owner does not stop the save.
        [[maybe_unused]] int ignored = ::fchown(fd.get(), old->uid, old->gid);
      }
      if (::fchmod(fd.get(), old->mode) != 0) return false;
    }
    if (!WriteAll(fd.get(), bytes)) return false;
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (::fsync(fd.get()) != 0) return false;
    if (!fd.Close()) return false;
    if (::rename(temp.path().c_str(), target.c_str()) != 0) return false;
    temp.Release();
    // Make the rename itself durable; the new contents are in place either way.
    std::filesystem::path dir = target.parent_path();
    UniqueFd dir_fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd) ::fsync(dir_fd.get());
    return true;
  }
  return false;
}

}  // namespace varnok::fileio
