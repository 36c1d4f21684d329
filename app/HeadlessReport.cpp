/*
 * Turns the session's changes into status lines. The constructor connects to the SessionLoop's
 * signals: events such as a lost system or port are said at once, while the state is queued and
 * worked out afresh from the session when the event loop gets to it. The last system and state
 * lines are kept, so an unchanged one is not said twice. A timer adds what was refused or lost
 * since its last tick. Around a reload, Rereading must come before the new setup is applied and
 * Reloaded after it.
 */
#include "HeadlessReport.h"

#include <csignal>
#include <cstring>

#include "Diagnostics.h"
#include "SessionLoop.h"

namespace varnok {

namespace {

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

const char* SideText(Direction direction) {
  return direction == Direction::kIn ? "MIDI In" : "MIDI Out";
}

// Three items give "1, 2 and 10", two give "1 and 2", and an empty list gives an empty text.
std::string ListOf(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i)
    text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  return text;
}

}  // namespace

HeadlessReport::HeadlessReport(ThruSession& session, const SessionLoop& loop,
                               const std::filesystem::path& settings)
    : session_(session) {
  Say("settings: " + settings.string());
  // Said once the session's call has returned, so that a state it passes through on its way
  // (listed anew, then started) is not told as if it stood.
  connect(&loop, &SessionLoop::stateChanged, this, &HeadlessReport::SayStateSoon);
  // The system's line goes out at once and the state's is queued, so a new system is named before
  // the state that follows from it.
  connect(&loop, &SessionLoop::listsChanged, this, [this] {
    SaySystem();
    SayStateSoon();
  });
  connect(&loop, &SessionLoop::systemLost, this,
          [this](const QString& name, bool on_server, bool was_running) {
            const std::string what = name.toStdString();
            Say((on_server ? "the " + what + " server has stopped"
                           : "the " + what + " MIDI system has gone") +
                (was_running ? "; the thru starts again when it and its ports are back"
                             : "; looking for it again every second"));
            said_system_.clear();  // the system's name again when it is back
          });
  connect(&loop, &SessionLoop::resumeFailed, this, [](StartProblem problem) {
    static constexpr struct {
      StartProblem problem;
      const char* text;
    } kTexts[] = {
        {StartProblem::kNoInputs, "there are no MIDI In ports"},
        {StartProblem::kNoInputChosen, "no MIDI In port is chosen"},
        {StartProblem::kNoOutputChosen, "no MIDI Out port is chosen"},
        {StartProblem::kLoop,
         "the MIDI Out port is the MIDI In port: its messages would come back in an endless "
         "loop"},
        {StartProblem::kInputFailed, "the MIDI In port did not open"},
        {StartProblem::kOutputFailed, "the MIDI Out port did not open"},
    };
    // A problem that the table does not hold is passed over without a line.
    for (const auto& [p, text] : kTexts)
      if (p == problem)
        Say(std::string("could not start: ") + text + "; change setup.ini and reload (SIGHUP)");
  });
  connect(&loop, &SessionLoop::presenceChanged, this, [this](Direction direction, bool present) {
    const PortIdentity* chosen = session_.ChosenIdentity(direction);
    // Without a chosen port, or with one that has no shown name, the line names the side alone:
    // "MIDI In is back".
    const std::string name = chosen && !chosen->shown.empty() ? " " + Quoted(chosen->shown) : "";
    Say(std::string(SideText(direction)) + name +
        (present ? " is back" : " went away; it is connected again when it comes back"));
  });
  counts_.setInterval(kCountEveryMs);
  connect(&counts_, &QTimer::timeout, this, &HeadlessReport::SayCounts);
  counts_.start();
}

void HeadlessReport::SaySystem() {
  const std::string name(session_.System().SystemName());
  const std::string line = name == kNoBackEnd
                               ? std::string("no MIDI system yet: looking for one every second")
                               : "MIDI system: " + name;
  if (line == said_system_) return;
  said_system_ = line;
  Say(line);
}

std::string HeadlessReport::FilterText() const {
  // Read once, so that the channels and the kinds come from the same filter word. A set bit means
  // dropped: with only the bits of channels 1 and 10 set, the text is "dropping channels 1 and
  // 10".
  const uint32_t word = session_.Flags().Word();
  std::vector<std::string> channels, kinds;
  for (int n = 1; n <= kChannelCount; ++n)
    if (word & ChannelBit(n)) channels.push_back(std::to_string(n));
  for (int n = 1; n <= kKindCount; ++n)
    if (word & KindBit(n)) kinds.push_back(KindName(n));
  if (channels.empty() && kinds.empty()) return "nothing filtered";
  std::string text = "dropping ";
  if (!channels.empty())
    text += std::string(channels.size() == 1 ? "channel " : "channels ") + ListOf(channels);
  if (!kinds.empty()) text += (channels.empty() ? "" : " and ") + ListOf(kinds) + " messages";
  return text;
}

std::string HeadlessReport::StateLine() const {
  // Names a side's port by the best that is known: its shown name, then for the output's row 0 the
  // program's own port, and last the position kept from the settings.
  const auto who = [&](Direction direction) {
    const PortIdentity* chosen = session_.ChosenIdentity(direction);
    if (!chosen) return std::string("none");
    if (!chosen->shown.empty()) return Quoted(chosen->shown);
    const int row = session_.ChosenRow(direction);
    if (direction == Direction::kOut && row == 0) return std::string("its own output port");
    const SavedPorts kept = session_.Kept();
    const int position = direction == Direction::kIn ? kept.input.position : kept.output.position;
    return "the port at position " + std::to_string(position);
  };
  // The order matters: running is asked first, so "not waiting" below can only mean stopped, and
  // what is left after both is a thru that waits.
  if (session_.Running())
    return "relaying from " + who(Direction::kIn) + " to " + who(Direction::kOut) + ", " +
           FilterText();
  if (!session_.Waiting())
    return "stopped; setup.ini names MIDI In " + who(Direction::kIn) + " and MIDI Out " +
           who(Direction::kOut);
  std::vector<std::string> away;
  // A negative row marks a chosen port that is not in the list now. When both sides have a row and
  // the thru still waits, the ports are not what is missing, and the line names the MIDI system
  // instead.
  for (const Direction direction : kDirections)
    if (session_.ChosenRow(direction) < 0)
      away.push_back(std::string(SideText(direction)) + " " + who(direction));
  if (away.empty()) return "waiting for the MIDI system";
  return "waiting for " + ListOf(away);
}

void HeadlessReport::SayStateSoon() {
  // Several changes in one call of the session queue a single SayState, which tells only the state
  // they end in.
  if (state_due_) return;
  state_due_ = true;
  QMetaObject::invokeMethod(this, &HeadlessReport::SayState, Qt::QueuedConnection);
}

void HeadlessReport::SayState() {
  // Cleared before the line is made, so that a later change can queue the next call. A queued call
  // that runs after a direct one finds the same line and stays silent.
  state_due_ = false;
  const std::string line = StateLine();
  if (line == said_state_) return;
  said_state_ = line;
  Say(line);
}

void HeadlessReport::Rereading() {
  Say("setup.ini read again");
  before_reload_ = said_state_;
  // Must be taken before the new word is set, or Reloaded would compare that word with itself and
  // never tell a changed filter.
  filter_before_reload_ = session_.Flags().Word();
}

void HeadlessReport::Reloaded() {
  // Called directly, not queued: the test below needs said_state_ to hold the state after the
  // reload already.
  SayState();
  // A relaying thru's line names its filter; one that stays stopped or waiting on the same
  // ports has a new filter said on a line of its own.
  if (session_.Flags().Word() != filter_before_reload_ && said_state_ == before_reload_)
    Say(FilterText());
}

void HeadlessReport::SayCounts() {
  const RelayCounters& counters = session_.GetRelay().Counters();
  // Relaxed loads are enough, as each counter is only a number to report and no other data is read
  // on the strength of it.
  const uint64_t refused = counters.send_failed.load(std::memory_order_relaxed);
  const uint64_t lost = counters.overruns.load(std::memory_order_relaxed);
  std::vector<std::string> parts;
  // The counters are running totals, so the difference from the last count is said: 3 before and
  // 10 now give "7 refused by the MIDI output". Without a change there is no line.
  if (refused != refused_)
    parts.push_back(std::to_string(refused - refused_) + " refused by the MIDI output");
  if (lost != lost_)
    parts.push_back("input lost by the MIDI system " + std::to_string(lost - lost_) + " times");
  refused_ = refused;
  lost_ = lost;
  if (!parts.empty())
    Say(ListOf(parts) + " in the last " + std::to_string(kCountEveryMs / 1000) + " s");
}

void HeadlessReport::Ending(int signal) {
  // The timer stops first, and one last count tells what has come in since its latest tick, which
  // would otherwise go unsaid.
  counts_.stop();
  SayCounts();
  // sigabbrev_np gives the name without its prefix, "TERM" for SIGTERM, so "SIG" is put before it.
  Say(std::string("ending (SIG") + sigabbrev_np(signal) + "): releasing what sounds");
}

}  // namespace varnok
