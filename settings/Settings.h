#pragma once
// setup.ini beside the executable: the two saved port positions and the 24 filter boxes.
//
// [PORTS]      MIDIINPORT, MIDIOUTPORT   port positions (-1 = nothing selected), default 0
// [FILTER]     CHANNEL1..16, FILTER1..8  "1" ticked / "0" clear, read as ticked when not 0
// [PORTNAMES]  who the chosen ports are, by name (PortNames.h)
// [STATE]      RUNNING                   the running state to resume (StateSection.h)
//
// Reading never fails: what is missing or malformed gives its default. Saving is all or nothing:
// the new text goes to a temporary file beside the old one, which is then renamed over it, so a
// failed save leaves the old file exactly as it was.

#include <cstdint>
#include <filesystem>
#include <string>

#include "ProfileNumber.h"
#include "WindowControls.h"

namespace varnok {

// What setup.ini holds, as read.
struct StoredSetup {
  enum class File {
    kRead,
    kMissing,
    kUnreadable
  } file = File::kMissing;  // the defaults unless kRead
  SavedPorts ports;
  uint32_t filter_word = 0;  // the 24 boxes, in FilterFlags' layout
  bool run_at_start = false;
};

struct SaveResult {
  bool ok = true;
  std::string error;  // "Unable to write to <full path>", without a full stop
};

class SettingsFile {
 public:
  explicit SettingsFile(std::filesystem::path path);
  // The directory of /proc/self/exe, with "setup.ini".
  static std::filesystem::path BesideExecutable();

  const std::filesystem::path& Path() const { return path_; }

  // What the file holds now; changes nothing, and leaves the next save as it was.
  StoredSetup Read() const;
  // Reads, sets the 24 boxes (WindowControls::SetFilterWord) and returns the saved ports: their
  // positions and, where setup.ini names them, who they are. From then on a save writes.
  SavedPorts LoadSettings(WindowControls& view);
  // Writes the ports the view keeps (WindowControls::PortsToKeep) and the ticks. Before
  // LoadSettings has run it writes nothing and reports success, so stored settings are never
  // replaced by the window's design state.
  SaveResult SaveSettings(WindowControls& view);
  // What LoadSettings read: the thru ran when the program last ended.
  bool RunAtStart() const { return run_at_start_; }

 private:
  std::filesystem::path path_;
  bool loaded_ = false;
  bool run_at_start_ = false;
};

// Selects entry position when it names one; otherwise leaves the list as it is.
void SelectSavedPort(PortListState& list, int32_t position);

}  // namespace varnok
