/*
 * Checks how window settings survive a trip through a real file in a temporary directory, with an
 * in-memory window standing in for the real one. A typical test writes bytes, loads them through
 * Start, changes the window, saves, and compares the file byte for byte. The order matters: a save
 * on a SettingsFile that has not loaded reports success and writes nothing. Further fixtures build
 * on the basic one for a symlinked file, for saves that must fail, and for malformed input run
 * through one parameterised test.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "MemoryWindowControls.h"
#include "Settings.h"
#include "TempDir.h"

namespace varnok {
namespace {

using test::MemoryWindowControls;
using test::ReadBytes;
using test::WriteBytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::string_literals;

// The file a first save writes for the given values, in the order of writing.
std::string Layout(int in, int out, const std::vector<std::string>& ticked_keys = {}) {
  // Matches the keys as the file spells them, such as CHANNEL2, not the window's box names, such
  // as chn2. A key that is not listed gets 0.
  auto flag = [&](const std::string& key) {
    return std::find(ticked_keys.begin(), ticked_keys.end(), key) != ticked_keys.end() ? "1" : "0";
  };
  // The lines end in LF, so tests of CRLF files have to spell out their text themselves.
  std::string s = "[PORTS]\nMIDIINPORT=" + std::to_string(in) +
                  "\nMIDIOUTPORT=" + std::to_string(out) + "\n[FILTER]\n";
  for (int n = 1; n <= 16; ++n)
    s += "CHANNEL" + std::to_string(n) + "=" + flag("CHANNEL" + std::to_string(n)) + "\n";
  for (int n = 1; n <= 8; ++n)
    s += "FILTER" + std::to_string(n) + "=" + flag("FILTER" + std::to_string(n)) + "\n";
  return s;
}

// gtest builds a new fixture object for each test, so each one starts with an empty directory of
// its own. The path is built from the directory, so dir must stay declared before ini.
class SettingsFileTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::filesystem::path ini = dir / "setup.ini";

  // A window with 8 entries in each list, loaded from the file as at start-up.
  SavedPorts Start(MemoryWindowControls& view, SettingsFile& file) {
    // The counts come first because SelectSavedPort ignores a position that is not in the list:
    // with 8 entries, 7 is the last one that can be selected.
    view.in.count = view.out.count = 8;
    SavedPorts saved = file.LoadSettings(view);
    SelectSavedPort(view.in, saved.input.position);
    SelectSavedPort(view.out, saved.output.position);
    return saved;
  }
};

TEST(SettingsPath, BesideExecutable) {
  // The link gives the running program's real path, so the expected value does not depend on the
  // working directory.
  auto exe = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(SettingsFile::BesideExecutable(), exe.parent_path() / "setup.ini");
}

TEST_F(SettingsFileTest, NoFileGivesDefaultsAndFirstSaveWritesLayout) {
  MemoryWindowControls view;
  // A box ticked before the load shows that the load also clears boxes, even when there is no file
  // to read.
  view.Preset({"filt7"});  // the window's design state
  SettingsFile file(ini);
  SavedPorts saved = Start(view, file);
  EXPECT_EQ(saved.input.position, 0);
  EXPECT_EQ(saved.output.position, 0);
  EXPECT_THAT(view.Ticked(), IsEmpty());
  // The log is exact: one click to untick filt7 and none for boxes already in their default state.
  // The two selections come from Start, after the load.
  EXPECT_THAT(view.log, ElementsAre("click filt7", "select in 0", "select out 0"));
  EXPECT_FALSE(std::filesystem::exists(ini));

  ASSERT_TRUE(file.SaveSettings(view).ok);
  EXPECT_EQ(ReadBytes(ini), Layout(0, 0));
}

TEST_F(SettingsFileTest, LoadSetsBoxesInKeyOrder) {
  std::string all = Layout(2, 5);
  // Ticks all 24 boxes. The ports 2 and 5 contain no "=0" and stay as they are, and the loop ends
  // because the replacement text never matches the search again.
  for (size_t p; (p = all.find("=0")) != std::string::npos;) all.replace(p, 2, "=1");
  WriteBytes(ini, all);
  MemoryWindowControls view;
  SettingsFile file(ini);
  // Loads directly instead of through Start, so that the log holds clicks alone and no selections.
  SavedPorts saved = file.LoadSettings(view);
  EXPECT_EQ(saved.input.position, 2);
  EXPECT_EQ(saved.output.position, 5);
  std::vector<std::string> want;
  for (int n = 1; n <= 16; ++n) want.push_back("click chn" + std::to_string(n));
  for (int n = 1; n <= 8; ++n) want.push_back("click filt" + std::to_string(n));
  EXPECT_EQ(view.log, want);
  for (bool f : view.channel_filtered) EXPECT_TRUE(f);
}

// A value counts as ticked when the whole of it reads as a number other than zero, after blanks
// and quotes are taken off. So 0x10 ticks, while 1.0 does not, although it begins with a 1.
TEST_F(SettingsFileTest, FlagValuesTickWhenNotZero) {
  struct Case {
    std::string value;
    bool ticked;
  };
  for (const Case& c : {Case{"1", true}, Case{"2", true}, Case{"-1", true}, Case{"0x10", true},
                        Case{" \"1\" ", true}, Case{"0", false}, Case{"true", false},
                        Case{"yes", false}, Case{"", false}, Case{"1.0", false}}) {
    // The section and key are in lower case here, so each case also relies on names matching
    // whatever their case.
    WriteBytes(ini, "[filter]\nchannel5=" + c.value + "\n");
    MemoryWindowControls view;
    SettingsFile(ini).LoadSettings(view);
    EXPECT_EQ(view.ticks["chn5"], c.ticked) << c.value;
    // The array counts from 0, so channel 5 is at index 4.
    EXPECT_EQ(view.channel_filtered[4], c.ticked) << c.value;
  }
}

TEST(SelectSavedPort, SelectsOnlyExistingEntries) {
  // With 3 entries, 2 is the last valid position and 3 the first one past the end. The extreme
  // values catch arithmetic that would overflow.
  for (int position : {-5, -1, 0, 2, 3, 100, INT32_MIN, INT32_MAX}) {
    MemoryWindowControls view;
    view.in.count = 3;
    SelectSavedPort(view.in, position);
    // A position outside the list leaves the selection at -1, which means none: 2 gives 2, but 3
    // and -5 both give -1.
    EXPECT_EQ(view.in.selected, position >= 0 && position < 3 ? position : -1) << position;
  }
}

TEST_F(SettingsFileTest, SaveThenLoadRestoresState) {
  struct State {
    int in, out;
    std::vector<std::string_view> ticked;
  };
  // The rounds share one file, so boxes ticked in one round are loaded again in the next: the last
  // round has chn9 and also chn1, filt8 and the others. That is why the check compares the two
  // windows and not the list in the state.
  for (const State& s :
       {State{0, 0, {}}, State{-1, -1, {"chn1", "filt8"}},
        State{7, 3, {"chn16", "chn2", "filt7", "filt1"}}, State{2, -1, {"chn9"}}}) {
    MemoryWindowControls before;
    SettingsFile file(ini);
    Start(before, file);
    before.in.selected = s.in;
    before.out.selected = s.out;
    for (auto box : s.ticked) before.SetTicked(box, true);
    ASSERT_TRUE(file.SaveSettings(before).ok);

    MemoryWindowControls after;
    SettingsFile again(ini);
    SavedPorts saved = Start(after, again);
    // A saved -1 has to come back as -1 and not turn into the default 0, which is what a missing
    // key gives.
    EXPECT_EQ(saved.input.position, s.in);
    EXPECT_EQ(saved.output.position, s.out);
    EXPECT_EQ(after.in.selected, s.in);
    EXPECT_EQ(after.out.selected, s.out);
    EXPECT_EQ(after.ticks, before.ticks);
    EXPECT_EQ(after.channel_filtered, before.channel_filtered);
  }
}

// A save edits the file line by line. A line whose value still holds keeps its spelling and
// blanks, a changed value is replaced in place, and a missing key is added to its section with the
// file's own line ending.
TEST_F(SettingsFileTest, SaveKeepsLinesItDoesNotWrite) {
  const std::string hand =
      "; my thru box\r\n"
      "[Ports]\r\n"
      "MidiInPort = 4\r\n"
      "Comment=keep me\r\n"
      "\r\n"
      "[EXTRA]\r\n"
      "A=1\r\n"
      "[filter]\r\n"
      "CHANNEL1=1\r\n"
      "FILTER9=x\r\n";
  WriteBytes(ini, hand);
  MemoryWindowControls view;
  SettingsFile file(ini);
  Start(view, file);
  view.SetTicked("chn1", false);
  view.SetTicked("filt2", true);
  // The file has no output key, so the load gave the default 0. Setting -1 shows that the added
  // line carries the window's value.
  view.out.selected = -1;
  ASSERT_TRUE(file.SaveSettings(view).ok);
  // The new output line goes after the last filled line of [Ports], before the blank line that
  // parts it from [EXTRA]. MidiInPort is still 4, so its line keeps its blanks.
  std::string want =
      "; my thru box\r\n"
      "[Ports]\r\n"
      "MidiInPort = 4\r\n"
      "Comment=keep me\r\n"
      "MIDIOUTPORT=-1\r\n"
      "\r\n"
      "[EXTRA]\r\n"
      "A=1\r\n"
      "[filter]\r\n"
      "CHANNEL1=0\r\n"
      "FILTER9=x\r\n";
  // Starts at 2 because CHANNEL1 already has a line, rewritten above. The other keys go to the end
  // of [filter], after the unknown FILTER9.
  for (int n = 2; n <= 16; ++n) want += "CHANNEL" + std::to_string(n) + "=0\r\n";
  for (int n = 1; n <= 8; ++n)
    want += "FILTER" + std::to_string(n) + (n == 2 ? "=1\r\n" : "=0\r\n");
  EXPECT_EQ(ReadBytes(ini), want);
}

// The running state to resume lives in a section of its own: what it reads, and that its save
// changes no other byte of the file.
TEST_F(SettingsFileTest, RunningStateKeepsEveryOtherByte) {
  struct Case {
    const char* what;
    std::string before;
    bool running;       // at the save
    std::string after;  // the file the save leaves
    bool read_before;   // what the load of `before` says
  };
  const std::string hand =
      "; my thru box\r\n[Ports]\r\nMidiInPort = 1\r\nMIDIOUTPORT=1\r\n[state]\r\n"
      "Running = 1 \r\nNOTE=mine\r\n[filter]\r\n";
  std::string hand_stopped = hand;
  // Swaps two characters for two, so the blank after the value stays. Searching up to NOTE finds
  // the state's value and not the 1 of a port line.
  hand_stopped.replace(hand.find("1 \r\nNOTE"), 2, "0 ");
  // The hand-made file ends with an empty [filter] section, so the save adds all 24 box keys
  // there, whatever the running state is.
  std::string hand_filter;
  for (int n = 1; n <= 16; ++n) hand_filter += "CHANNEL" + std::to_string(n) + "=0\r\n";
  for (int n = 1; n <= 8; ++n) hand_filter += "FILTER" + std::to_string(n) + "=0\r\n";
  // A missing key reads as stopped, and a save while stopped does not add it. An existing key is
  // brought to 0 or 1: yes becomes 0 and 0x1 becomes 1.
  const std::vector<Case> cases = {
      {"no key, stopped: the file stays", Layout(1, 1), false, Layout(1, 1), false},
      {"no key, running: a section of its own at the end", Layout(1, 1), true,
       Layout(1, 1) + "[STATE]\nRUNNING=1\n", false},
      {"running, then stopped", Layout(1, 1) + "[STATE]\nRUNNING=1\n", false,
       Layout(1, 1) + "[STATE]\nRUNNING=0\n", true},
      {"a hand-made file, its case, blanks and lines", hand, false, hand_stopped + hand_filter,
       true},
      {"a hand-made file kept running", hand, true, hand + hand_filter, true},
      {"a value that is not 1 is stopped", Layout(1, 1) + "[STATE]\nRUNNING=yes\n", false,
       Layout(1, 1) + "[STATE]\nRUNNING=0\n", false},
      {"hex 1 is 1", Layout(1, 1) + "[STATE]\nRUNNING=0x1\n", true,
       Layout(1, 1) + "[STATE]\nRUNNING=1\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(ini, c.before);
    MemoryWindowControls view;
    SettingsFile file(ini);
    Start(view, file);
    EXPECT_EQ(file.RunAtStart(), c.read_before);
    view.runs_at_next_start = c.running;
    ASSERT_TRUE(file.SaveSettings(view).ok);
    EXPECT_EQ(ReadBytes(ini), c.after);
    // Reads the saved file through a fresh object, so the answer comes from the file and not from
    // what the first object remembers.
    SettingsFile again(ini);
    MemoryWindowControls next;
    Start(next, again);
    EXPECT_EQ(again.RunAtStart(), c.running);
  }
}

TEST_F(SettingsFileTest, SaveKeepsEditsMadeWhileRunning) {
  WriteBytes(ini, Layout(1, 1));
  MemoryWindowControls view;
  SettingsFile file(ini);
  Start(view, file);
  // Changes the file between load and save. The save has to work from the bytes on disk at that
  // moment; working from what was loaded would lose the new first line.
  WriteBytes(ini, "; added by hand\n" + Layout(1, 1));
  ASSERT_TRUE(file.SaveSettings(view).ok);
  EXPECT_EQ(ReadBytes(ini), "; added by hand\n" + Layout(1, 1));
}

// Until a load has run, the window shows its design state and not the user's settings. Saving that
// would overwrite stored ports and boxes, so the save leaves the file alone and still reports
// success.
TEST_F(SettingsFileTest, SaveBeforeLoadWritesNothing) {
  MemoryWindowControls view;
  view.Preset({"filt7"});
  EXPECT_TRUE(SettingsFile(ini).SaveSettings(view).ok);
  EXPECT_FALSE(std::filesystem::exists(ini));

  WriteBytes(ini, Layout(3, 4, {"CHANNEL2"}));
  EXPECT_TRUE(SettingsFile(ini).SaveSettings(view).ok);
  EXPECT_EQ(ReadBytes(ini), Layout(3, 4, {"CHANNEL2"}));
}

// A file reached through a symlink: the save writes the file, keeps the link, and leaves the
// file as it was but for its bytes.
class SaveThroughSymlink : public SettingsFileTest {
 protected:
  const std::filesystem::path target = dir / "real" / "settings.ini";

  void SetUp() override {
    std::filesystem::create_directory(dir / "real");
    WriteBytes(target, "[X]\n");
    // Sets the mode outright, since the mode WriteBytes creates the file with depends on the
    // umask.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    // A relative link is resolved from the directory that holds it, so this one leads to the
    // target inside dir.
    std::filesystem::create_symlink("real/settings.ini", ini);
  }

  // The file's status after the save.
  struct stat Save() {
    // These checks use EXPECT because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns one.
    MemoryWindowControls view;
    SettingsFile file(ini);
    Start(view, file);
    EXPECT_TRUE(file.SaveSettings(view).ok);
    EXPECT_TRUE(std::filesystem::is_symlink(ini));
    EXPECT_EQ(ReadBytes(target), "[X]\n" + Layout(0, 0));
    // Nothing but the settings file may remain beside the target, so a temporary file left by the
    // save would fail here.
    EXPECT_THAT(test::Listing(dir / "real"), ElementsAre("settings.ini"));
    struct stat st {};
    EXPECT_EQ(::stat(target.c_str(), &st), 0);
    return st;
  }
};

// An owner that a file made by this process would not have: another user's, as root (root saving
// a user's file); for anyone else, another of the user's groups, which a save that let the file go
// to the user's first group would lose. None where the user is in no second group.
std::optional<std::pair<uid_t, gid_t>> AnotherOwner() {
  if (::geteuid() == 0) return std::pair<uid_t, gid_t>{1234, 2345};
  // The first call, with size 0, only asks how many groups there are, and the second fills the
  // list. A failure returns -1, which max turns into an empty list.
  std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
  groups.resize(static_cast<size_t>(
      std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
  for (const gid_t g : groups)
    if (g != ::getegid()) return std::pair<uid_t, gid_t>{::geteuid(), g};
  return std::nullopt;
}

// The mask drops the file type bits, which st_mode holds together with the permissions.
TEST_F(SaveThroughSymlink, KeepsMode) { EXPECT_EQ(Save().st_mode & 07777, 0640u); }

TEST_F(SaveThroughSymlink, KeepsOwner) {
  const auto owner = AnotherOwner();
  if (!owner)
    GTEST_SKIP() << "only root may give a file to another user, and this user is in no second "
                    "group to give it to";
  // EINVAL is what chown gives for an id that is not mapped in the user namespace, and the test
  // then skips. Any other error fails the test.
  if (::chown(target.c_str(), owner->first, owner->second) != 0) {
    ASSERT_EQ(errno, EINVAL) << std::strerror(errno);
    GTEST_SKIP() << "uid " << owner->first << " or gid " << owner->second
                 << " has no place in this user namespace";
  }
  const struct stat st = Save();
  EXPECT_EQ(st.st_uid, owner->first);
  EXPECT_EQ(st.st_gid, owner->second);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(SettingsFileTest, NewFileTakesUmask) {
  // The umask belongs to the whole process, so it is put back right after the save, before an
  // ASSERT could leave the test early and let it affect later tests.
  mode_t old_mask = ::umask(027);
  MemoryWindowControls view;
  SettingsFile file(ini);
  Start(view, file);
  SaveResult r = file.SaveSettings(view);
  ::umask(old_mask);
  ASSERT_TRUE(r.ok);
  struct stat st {};
  ASSERT_EQ(::stat(ini.c_str(), &st), 0);
  // A mode of 0666 with the bits of 027 taken out is 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Failed saves: the error names the full path, and the old bytes stay as they were.
class FailedSave : public SettingsFileTest {
 protected:
  const std::string old_bytes = "; keep\n" + Layout(3, 4, {"CHANNEL2"});

  // Changes a port and a box after the load, so that the save has something new to write and
  // cannot succeed just because the file is already right.
  void ExpectSaveFails(const std::filesystem::path& path) {
    MemoryWindowControls view;
    SettingsFile file(path);
    Start(view, file);
    view.in.selected = 6;
    view.SetTicked("filt1", true);
    SaveResult r = file.SaveSettings(view);
    EXPECT_FALSE(r.ok);
    // The message names the path the SettingsFile was given. For a symlink that is the link, not
    // its target.
    EXPECT_EQ(r.error, "Unable to write to " + path.string());
  }
};

TEST_F(FailedSave, ReadOnlyFile) {
  WriteBytes(ini, old_bytes);
  // The directory stays writable, and renaming a new file over this one would need no more than
  // that. The save has to heed the file's own mode, also when the tests run as root, whom the mode
  // does not stop.
  ASSERT_EQ(::chmod(ini.c_str(), 0444), 0);
  ExpectSaveFails(ini);
  EXPECT_EQ(ReadBytes(ini), old_bytes);
  EXPECT_THAT(test::Listing(dir.path()), ElementsAre("setup.ini"));
}

TEST_F(FailedSave, ReadOnlyTargetBehindSymlink) {
  WriteBytes(dir / "target.ini", old_bytes);
  ASSERT_EQ(::chmod((dir / "target.ini").c_str(), 0400), 0);
  std::filesystem::create_symlink("target.ini", ini);
  ExpectSaveFails(ini);
  EXPECT_EQ(ReadBytes(dir / "target.ini"), old_bytes);
}

TEST_F(FailedSave, ReadOnlyDirectory) {
  const auto mnt = dir / "mnt";
  std::filesystem::create_directory(mnt);
  // The mount is a local object, so it is undone at the end of the test body, before the fixture
  // removes the directory beneath it.
  test::TmpfsMount tmpfs(mnt, "1m");
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount tmpfs: " << std::strerror(tmpfs.error());
  WriteBytes(mnt / "setup.ini", old_bytes);
  // The file must be written before this point, as nothing can be created on the mount afterwards.
  ASSERT_TRUE(tmpfs.RemountReadOnly());
  ExpectSaveFails(mnt / "setup.ini");
  EXPECT_EQ(ReadBytes(mnt / "setup.ini"), old_bytes);
  EXPECT_THAT(test::Listing(mnt), ElementsAre("setup.ini"));
}

TEST_F(FailedSave, ReadOnlyDirectoryNoFile) {
  const auto mnt = dir / "mnt";
  std::filesystem::create_directory(mnt);
  test::TmpfsMount tmpfs(mnt, "1m");
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount tmpfs: " << std::strerror(tmpfs.error());
  ASSERT_TRUE(tmpfs.RemountReadOnly());
  ExpectSaveFails(mnt / "setup.ini");
  // With no old file to protect, the failed save must still not leave an empty or partial one.
  EXPECT_THAT(test::Listing(mnt), IsEmpty());
}

TEST_F(FailedSave, FullDisk) {
  const auto mnt = dir / "mnt";
  std::filesystem::create_directory(mnt);
  test::TmpfsMount tmpfs(mnt, "64k");
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount tmpfs: " << std::strerror(tmpfs.error());
  WriteBytes(mnt / "setup.ini", old_bytes);
  {
    int fd = ::open((mnt / "filler").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'f');
    // Fills the disk in blocks of 4096 bytes; the loop after it goes on byte by byte to use up any
    // room too small for a block.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    // Makes sure that the writes stopped because the disk is full and not for some other reason.
    ASSERT_EQ(errno, ENOSPC);
    ::close(fd);
  }
  ExpectSaveFails(mnt / "setup.ini");
  // A save that emptied the old file before writing the new bytes would lose the settings here.
  EXPECT_EQ(ReadBytes(mnt / "setup.ini"), old_bytes);
  EXPECT_THAT(test::Listing(mnt), ElementsAre("filler", "setup.ini"));
}

TEST_F(FailedSave, OddFilesReadAsDefaultsAndAreNotReplaced) {
  struct Odd {
    const char* name;
    void (*make)(const std::filesystem::path&);
  };
  const Odd odds[] = {
      {"directory", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
      {"fifo", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"symlink loop",
       [](const std::filesystem::path& p) { std::filesystem::create_symlink(p.filename(), p); }},
      // Sparse, so it costs no disk: larger than any settings file can be.
      {"huge file",
       [](const std::filesystem::path& p) {
         // The file begins with a valid port 5, so reading the default 0 below shows that an
         // oversized file is turned down whole and not read in part.
         WriteBytes(p, "[PORTS]\nMIDIINPORT=5\n");
         std::filesystem::resize_file(p, std::uintmax_t{300} << 20);
       }},
  };
  for (const Odd& odd : odds) {
    SCOPED_TRACE(odd.name);
    // Clears what the previous case left. remove_all takes directories too, and removes a symlink
    // itself without following it.
    std::filesystem::remove_all(ini);
    odd.make(ini);
    // symlink_status does not follow the link, so the loop is reported as a symlink and not as an
    // error.
    auto type = std::filesystem::symlink_status(ini).type();
    // Asks for the size of a regular file alone, because file_size throws for a directory or a
    // link loop. Zero means there is no size to compare.
    auto size = type == std::filesystem::file_type::regular ? std::filesystem::file_size(ini) : 0;
    MemoryWindowControls view;
    // The load must also return for the fifo, where a plain blocking open for reading would wait
    // for a writer that never comes.
    EXPECT_EQ(SettingsFile(ini).LoadSettings(view).input.position, 0);
    ExpectSaveFails(ini);
    EXPECT_EQ(std::filesystem::symlink_status(ini).type(), type);
    if (size) {
      EXPECT_EQ(std::filesystem::file_size(ini), size);
    }
  }
}

// Malformed files: each loads without harm, and a load followed by a save keeps every byte it
// does not write. Fixtures are made when the test runs, not when the cases are listed.
struct BadFile {
  const char* name;
  // Plain function pointers are enough, since the lambdas in the list capture nothing.
  std::string (*make)();
  struct {
    int32_t input, output;
  } ports;
  std::vector<std::string> ticked;
  std::string (*after_save)(const std::string& bytes);  // the file after loading and saving
};

// gtest finds this by its argument type and prints the case's name; without it, a failure would
// show the raw bytes of the struct.
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

std::string Garbage(size_t size, bool end_with_newline) {
  // The seed is fixed and the standard defines the generator's output, so each run gets the same
  // bytes.
  std::mt19937 rng(42);
  std::string s(size, '\0');
  for (char& c : s) {
    c = static_cast<char>(rng() & 0xFF);
    if (c == '\r') c = '\0';  // keep the LF style of the rest of the fixture
  }
  // The size must be at least 1. A final newline lets valid text begin on a line of its own; a
  // final z makes a file with an unfinished last line.
  s.back() = end_with_newline ? '\n' : 'z';
  return s;
}

// A full valid file, whose values a load and save leave as they are.
std::string Valid() { return Layout(3, 4, {"CHANNEL2", "CHANNEL16", "FILTER7"}); }
// In the order Ticked returns them, which is that of text and not of numbers: chn16 comes before
// chn2.
const std::vector<std::string> kValidTicked = {"chn16", "chn2", "filt7"};
std::string Same(const std::string& bytes) { return bytes; }

class BadFiles : public SettingsFileTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadFiles, LoadWithoutHarmSaveKeepsBytes) {
  const BadFile& c = GetParam();
  const std::string bytes = c.make();
  WriteBytes(ini, bytes);
  MemoryWindowControls view;
  SettingsFile file(ini);
  SavedPorts saved = Start(view, file);
  EXPECT_EQ(saved.input.position, c.ports.input);
  EXPECT_EQ(saved.output.position, c.ports.output);
  EXPECT_EQ(view.Ticked(), c.ticked);
  // Nothing is changed between load and save, so a difference in the file comes from the save
  // itself: a missing key added or an unreadable value replaced.
  ASSERT_TRUE(file.SaveSettings(view).ok);
  const std::string after = ReadBytes(ini);
  const std::string want = c.after_save(bytes);
  // Compares the sizes first, so that a failure gives a readable hint before the plain true or
  // false of the next check.
  EXPECT_EQ(after.size(), want.size());
  EXPECT_TRUE(after == want);  // no dump of megabytes on failure
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadFiles,
    ::testing::Values(
        BadFile{"BinaryThenValid",
                [] { return Garbage(65536, true) + Valid(); },
                {3, 4},
                kValidTicked,
                Same},
        BadFile{"BinaryOnly",
                [] { return Garbage(4096, false); },
                {0, 0},
                {},
                [](const std::string& b) { return b + "\n" + Layout(0, 0); }},
        BadFile{"NulBytes",
                [] { return "\0\0\0\n[PORTS]\0\nMIDIINPORT=3\0\nJUNK=\0\n"s; },
                {0, 0},
                {},
                [](const std::string&) {
                  // Takes the part of the default layout from [FILTER] on, because this file
                  // already has its own [PORTS] section.
                  std::string filter = Layout(0, 0).substr(Layout(0, 0).find("[FILTER]"));
                  // The value 3 followed by a NUL is not read as a number, so it loads as 0 and is
                  // rewritten, while the junk lines keep their NULs. The s suffix is needed
                  // because a plain literal would end at the first NUL.
                  return "\0\0\0\n[PORTS]\0\nMIDIINPORT=0\nJUNK=\0\nMIDIOUTPORT=0\n"s + filter;
                }},
        BadFile{"Bom", [] { return "\xEF\xBB\xBF" + Valid(); }, {3, 4}, kValidTicked, Same},
        BadFile{"LongLine",
                [] { return std::string(4u << 20, 'x') + "\n" + Valid(); },
                {3, 4},
                kValidTicked,
                Same},
        BadFile{"NoFinalNewline",
                [] { return Valid().substr(0, Valid().size() - 1); },
                {3, 4},
                kValidTicked,
                Same},
        BadFile{"FiftyMegabytes",
                [] {
                  std::string s;
                  // The loop may pass 50 MiB by less than one filler line, and the extra 1024
                  // bytes leave room for that without growing the string again.
                  s.reserve((50u << 20) + 1024);
                  // The equals sign, bracket and semicolon stand in the middle of the line, where
                  // they must not be taken for the start of a section or a comment.
                  const std::string line = "junk \x01\x7f\xff=[no section] \0 ; filler text\n"s;
                  while (s.size() < (50u << 20)) s += line;
                  return s + Valid();
                },
                {3, 4},
                kValidTicked,
                Same}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace varnok
