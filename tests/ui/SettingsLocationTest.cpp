// Where setup.ini lives: beside the executable where it can be kept there, else in the user's
// configuration directory.
#include <gtest/gtest.h>

#include <fstream>

#include "SettingsLocation.h"
#include "WindowFixture.h"

namespace varnok::test {
namespace {

class SettingsLocationTest : public WindowTest {};

TEST_F(SettingsLocationTest, BesideTheExecutableUnlessNothingCanBeKeptThere) {
  namespace fs = std::filesystem;
  const fs::path program_dir = dir_ / "bin", beside = program_dir / "setup.ini";
  const fs::path user_file = dir_ / "home" / ".config" / "varnok-midi-thru" / "setup.ini";
  struct Case {
    const char* what;
    bool dir_writable;
    const char* existing;  // "file", "link" (dangling) or nothing
    bool beside_chosen;
  };
  const Case cases[] = {
      {"writable directory", true, nullptr, true},
      {"writable directory with setup.ini", true, "file", true},
      {"installed, no setup.ini", false, nullptr, false},
      {"installed, read-only setup.ini beside it", false, "file", true},
      {"installed, setup.ini a link", false, "link", true},
  };
  // The checks run as an ordinary user, who may reach and write the test's directory.
  fs::permissions(dir_, fs::perms::all);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "home");
    fs::create_directories(program_dir);
    fs::permissions(program_dir, fs::perms::all);
    fs::remove(beside);
    if (c.existing && std::string(c.existing) == "file") std::ofstream(beside) << "[PORTS]\n";
    if (c.existing && std::string(c.existing) == "link")
      fs::create_symlink("elsewhere.ini", beside);
    if (!c.dir_writable)
      fs::permissions(program_dir,
                      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    fs::path chosen;
    {
      FilesAsOrdinaryUser as_user;
      chosen = ChooseSettingsPath(beside, user_file);
    }
    EXPECT_EQ(chosen, c.beside_chosen ? beside : user_file);
    // The directory for the user's file is there for the first save.
    EXPECT_EQ(fs::is_directory(user_file.parent_path()), !c.beside_chosen);
  }
}

// An installed program keeps nothing beside itself, even where the user may write there (root):
// a file in /usr/bin belongs to no package and stays behind when the package goes.
TEST_F(SettingsLocationTest, NeverBesideAProgramUnderUsr) {
  namespace fs = std::filesystem;
  const fs::path user_file = dir_ / "home" / ".config" / "varnok-midi-thru" / "setup.ini";
  for (const char* beside : {"/usr/bin/setup.ini", "/usr/local/bin/setup.ini"}) {
    SCOPED_TRACE(beside);
    ASSERT_FALSE(fs::exists(beside)) << "the test needs " << beside << " not to be there";
    EXPECT_EQ(ChooseSettingsPath(beside, user_file), user_file);
  }
}

}  // namespace
}  // namespace varnok::test
