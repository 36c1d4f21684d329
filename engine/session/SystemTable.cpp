#include "SystemTable.h"

#include "AlsaSystem.h"
#include "Diagnostics.h"
#include "JackSystem.h"
#include "PipeWireProperties.h"

namespace varnok {

SystemTable SystemTable::Compiled() {
  return SystemTable({
      {"JACK",
       [](bool quietly) -> std::unique_ptr<MidiSystem> {
         return quietly ? JackSystem::OpenQuietly() : JackSystem::Open();
       },
       pipewire::AskForOurClientProperties},
      {"ALSA", [](bool) -> std::unique_ptr<MidiSystem> { return AlsaSystem::Open(); }},
  });
}

void SystemTable::PrepareProcess() const {
  for (const SystemKind& kind : kinds_)
    if (kind.prepare) kind.prepare();
}

// NoMidiSystem ranks below every kind; a system of a kind the table does not hold was given by
// the caller (a test's) or stands in an ended session (ThruSession::End), and nothing ranks
// above it.
std::size_t SystemTable::Rank(const MidiSystem& present) const {
  const std::string_view back_end = present.BackEnd();
  if (back_end == kNoBackEnd) return kinds_.size();
  for (std::size_t i = 0; i < kinds_.size(); ++i)
    if (kinds_[i].back_end == back_end) return i;
  return 0;
}

std::unique_ptr<MidiSystem> SystemTable::OpenAbove(std::size_t rank, bool quietly) const {
  for (std::size_t i = 0; i < rank && i < kinds_.size(); ++i)
    if (kinds_[i].open)
      if (auto system = kinds_[i].open(quietly)) return system;
  return nullptr;
}

std::unique_ptr<MidiSystem> SystemTable::OpenBest() const {
  if (auto system = OpenAbove(kinds_.size(), false)) return system;
  return std::make_unique<NoMidiSystem>();
}

bool SystemTable::MayChange(const MidiSystem& present) const {
  return present.Lost() || Rank(present) > 0;
}

std::unique_ptr<MidiSystem> SystemTable::OpenInstead(MidiSystem& present) const {
  auto fresh = present.Lost() && present.BackEnd() != kNoBackEnd ? present.Reopen()
                                                                 : OpenAbove(Rank(present), true);
  ReportFailures();  // on the GUI thread, where the session retries
  return fresh;
}

}  // namespace varnok
