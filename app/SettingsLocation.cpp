#include "SettingsLocation.h"

#include <fcntl.h>
#include <unistd.h>

#include <QStandardPaths>
#include <system_error>

#include "Settings.h"

namespace varnok {
namespace {

bool InstalledUnderUsr(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::weakly_canonical(dir, ec);
  if (ec) real = dir;
  auto part = real.begin();  // the root, then the first directory
  return real.is_absolute() && ++part != real.end() && *part == "usr";
}

}  // namespace

std::filesystem::path ChooseSettingsPath(const std::filesystem::path& beside_executable,
                                         const std::filesystem::path& user_file) {
  std::error_code ec;
  // Any kind of entry counts as "there", a dangling symlink included: it is what the user set up.
  const auto type = std::filesystem::symlink_status(beside_executable, ec).type();
  if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none)
    return beside_executable;
  // The effective (file system) ids decide, as they will for the write itself. Nothing is
  // written under /usr, where the package manager keeps what it installed, not even by root.
  const std::filesystem::path dir = beside_executable.parent_path();
  if (!InstalledUnderUsr(dir) && ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0)
    return beside_executable;
  std::filesystem::create_directories(user_file.parent_path(), ec);
  return user_file;
}

SettingsLocation FindSettings(const std::optional<std::filesystem::path>& given) {
  if (given) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(*given, ec);
    return {ec ? *given : absolute.lexically_normal(), false};
  }
  // Named here, not by the application name, which is the title the desktop shows.
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                         QStringLiteral("/varnok-midi-thru");
  const std::filesystem::path beside = SettingsFile::BesideExecutable();
  std::filesystem::path chosen =
      ChooseSettingsPath(beside, std::filesystem::path(config.toStdString()) / "setup.ini");
  const bool installed = chosen != beside;
  return {std::move(chosen), installed};
}

}  // namespace varnok
