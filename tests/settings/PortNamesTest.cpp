// Who the chosen ports are, kept in [PORTNAMES] beside the positions: read back as written, what
// the reading would change is quoted, and a file that never named a port keeps its bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "MemoryWindowControls.h"
#include "Settings.h"
#include "TempDir.h"

namespace varnok {
namespace {

using test::MemoryWindowControls;
using test::ReadBytes;
using test::WriteBytes;
using ::testing::HasSubstr;
using ::testing::Not;

class PortNamesTest : public ::testing::Test {
 protected:
  // Saves `ports` over the file's `bytes`, after a load, and gives the new bytes.
  std::string SaveOver(const std::string& bytes, const SavedPorts& ports) {
    WriteBytes(ini, bytes);
    MemoryWindowControls view;
    SettingsFile file(ini);
    file.LoadSettings(view);
    view.ports_to_keep = ports;
    EXPECT_TRUE(file.SaveSettings(view).ok);
    return ReadBytes(ini);
  }
  SavedPorts Load() {
    MemoryWindowControls view;
    return SettingsFile(ini).LoadSettings(view);
  }

  test::TempDir dir;
  std::filesystem::path ini = dir / "setup.ini";
};

TEST_F(PortNamesTest, NamesReadBackAsTheyWereWhateverTheyHold) {
  const std::vector<PortIdentity> names = {
      {"system:midi_capture_1", "USB Keyboard"},
      {"a2j:Midi Through [14] (capture): Midi Through Port-0", "Midi Through:Midi Through Port-0"},
      {"  blanks at both ends  ", "\tTab"},
      {"\"quoted\"", "'single'"},
      {"key=value; not a comment", "[not a section]"},
      {"Clavinova \xC3\xA9t\xC3\xA9", "Keyboard (2)"},
      {"", "shown only"},
  };
  for (const PortIdentity& name : names) {
    SCOPED_TRACE(name.lasting + " / " + name.shown);
    const SavedPorts ports{{3, name}, {0, {}}};
    SaveOver("", ports);
    EXPECT_EQ(Load(), ports);
  }
}

TEST_F(PortNamesTest, WhenTheSectionIsWrittenAndWhatStaysByteForByte) {
  const std::string positions_only = "[PORTS]\nMIDIINPORT=1\nMIDIOUTPORT=2\n";
  const SavedPorts by_position{{1, {}}, {2, {}}};
  const SavedPorts named{{1, {"in:port", "Keyboard"}}, {0, {}}};

  // Never named: the file stays as a file of positions only.
  const std::string kept = SaveOver(positions_only, by_position);
  EXPECT_THAT(kept, Not(HasSubstr("[PORTNAMES]")));

  // Named: the section after the others, our own output by its position.
  const std::string first = SaveOver(positions_only, named);
  EXPECT_THAT(first, HasSubstr("MIDIINPORT=1\nMIDIOUTPORT=0\n"));
  EXPECT_THAT(first, HasSubstr("\n[PORTNAMES]\nMIDIINPORT=in:port\nMIDIINNAME=Keyboard\n"
                               "MIDIOUTPORT=\nMIDIOUTNAME=\n"));
  EXPECT_EQ(Load(), named);

  // From then on the values change in place; what a user wrote around them stays.
  std::string edited = first;
  edited.insert(edited.find("[PORTNAMES]"), "; by hand\n");
  edited += "EXTRA=kept\n";
  const std::string again = SaveOver(edited, by_position);
  std::string want = edited;
  want.replace(want.find("MIDIINPORT=in:port"), 18, "MIDIINPORT=");
  want.replace(want.find("MIDIINNAME=Keyboard"), 19, "MIDIINNAME=");
  want.replace(want.find("MIDIOUTPORT=0"), 13, "MIDIOUTPORT=2");
  EXPECT_EQ(again, want);
}

TEST_F(PortNamesTest, ANameThatCannotStandOnOneLineIsNotKept) {
  const std::string saved =
      SaveOver("", {{2, {"evil\n[STATE]\nRUNNING=1", "x"}}, {1, {"out:port", "Synth"}}});
  EXPECT_THAT(saved, Not(HasSubstr("RUNNING")));
  const SavedPorts loaded = Load();
  EXPECT_EQ(loaded.input, (SavedPort{2, {}}));
  EXPECT_EQ(loaded.output, (SavedPort{1, {"out:port", "Synth"}}));
}

}  // namespace
}  // namespace varnok
