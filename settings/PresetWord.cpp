#include "PresetWord.h"

#include "FilterFlags.h"

namespace varnok {

// The flags field is the relay's word as it stands.
static_assert(UnpackPreset(PackPreset({3, 4, ChannelBit(16) | KindBit(1)})).flags ==
              (ChannelBit(16) | KindBit(1)));

PresetEncoding PresetEncode(WindowControls& view, StartCheck start_check) {
  PortListState& in = view.InPorts();
  PortListState& out = view.OutPorts();
  // Start's checks first; the first that fails is the only one told. Then a field holds four
  // bits: a later port would be packed as a different one.
  const char* problem = start_check(in, out);
  if (!problem && in.Selected() >= kPresetPositions)
    problem = "MIDI In Port is beyond the first 16 and cannot be stored in a preset!";
  if (!problem && out.Selected() >= kPresetPositions)
    problem = "MIDI Out Port is beyond the first 16 and cannot be stored in a preset!";
  if (problem) return {.problem = problem};
  return {.word = PackPreset({in.Selected(), out.Selected(), view.FilterWord()})};
}

bool PresetDecode(WindowControls& view, uint32_t word) {
  const PresetFields f = UnpackPreset(word);
  if (f.input >= view.InPorts().Count()) return false;
  view.InPorts().Select(f.input);
  if (f.output >= view.OutPorts().Count()) return false;
  view.OutPorts().Select(f.output);
  view.SetFilterWord(f.flags);
  // A box that kept its tick ran no handler; the table is made to match every box regardless.
  view.SetChannelTable(view.FilterWord());
  return true;
}

}  // namespace varnok
