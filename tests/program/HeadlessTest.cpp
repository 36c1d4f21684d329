// The headless program (--headless) on a real JACK server (a private jackd, or a private
// PipeWire daemon on the PipeWire tier) beside test clients, run with no display platform, no
// display and no Wayland socket at all: it relays with setup.ini's boxes, reads them again on
// SIGHUP, releases what it sounded at its end, keeps a second start of its setup out, and turns
// bad command lines away before anything starts.
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ProgramFixture.h"

namespace varnok::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// For a message to come round through the thru once the one before it has: a bound only.
constexpr auto kMessageLimit = 5000ms;

Launch Headless(std::vector<std::string> more = {}) {
  more.insert(more.begin(), "--headless");
  return {std::move(more), /*offscreen=*/false};
}

// True once the program has said `words` past the first `from` bytes of what it said.
bool AwaitSaid(ProgramRun& run, const std::string& words, std::size_t from = 0) {
  const auto said = [&] { return run.Said().find(words, from) != std::string::npos; };
  return AwaitWhileRunning(run, said, kUpLimit);
}

// What reaches the peer's sink up to and with `last`, which is missing when it never came.
std::vector<Bytes> ReceivedThrough(JackPeer& peer, const Bytes& last) {
  std::vector<Bytes> got;
  while (std::find(got.begin(), got.end(), last) == got.end()) {
    std::vector<Bytes> more = peer.Take(1, kMessageLimit);
    if (more.empty()) break;
    got.insert(got.end(), more.begin(), more.end());
  }
  return got;
}

long LinesOf(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// Messages by the boxes that concern them; channels are 1..16 as the boxes count them.
Bytes NoteOn(int channel, int key) {
  return {static_cast<uint8_t>(0x90 + channel - 1), static_cast<uint8_t>(key), 100};
}
Bytes NoteOff(int channel, int key) {
  return {static_cast<uint8_t>(0x80 + channel - 1), static_cast<uint8_t>(key), 0};
}
Bytes Controller(int channel, int number, int value) {
  return {static_cast<uint8_t>(0xB0 + channel - 1), static_cast<uint8_t>(number),
          static_cast<uint8_t>(value)};
}
Bytes ProgramChange(int channel, int program) {
  return {static_cast<uint8_t>(0xC0 + channel - 1), static_cast<uint8_t>(program)};
}
Bytes PitchBend(int channel, int value) {
  return {static_cast<uint8_t>(0xE0 + channel - 1), static_cast<uint8_t>(value & 0x7F),
          static_cast<uint8_t>(value >> 7 & 0x7F)};
}
// Sent last to know that what was sent before it has come through: no box of any test drops it,
// and it leaves nothing sounding.
Bytes Mark(int n) { return NoteOff(16, n); }
const Bytes kEndMark = Mark(1);

// The boxes setup.ini names decide from the first message on, though the window left the thru
// stopped: the headless program relays whatever [STATE] says.
TEST_F(ProgramOnJack, HeadlessRelaysWithTheSavedFiltersWhateverTheSavedState) {
  ASSERT_TRUE(StartServer());
  JackPeer peer;
  ASSERT_TRUE(peer.Ok()) << "the JACK test peer could not open its client";
  ProgramRun run(RanBetween(peer.SourceName(), peer.SinkName(), "CHANNEL10=1\nFILTER3=1\n",
                            /*running=*/false));
  ASSERT_TRUE(run.Start(Headless())) << run.Why();
  ASSERT_TRUE(Relays(run, peer, kUpLimit)) << "the thru did not start: " << Situation(run, peer);
  EXPECT_THAT(run.Said(), HasSubstr("relaying from " + Quoted(peer.SourceName()) + " to " +
                                    Quoted(peer.SinkName()) +
                                    ", dropping channel 10 and Controller messages\n"));

  struct Message {
    Bytes bytes;
    bool passes;
  };
  const Message messages[] = {
      {NoteOn(1, 60), true},
      {NoteOn(10, 36), false},          // the channel's box
      {Controller(1, 7, 100), false},   // the kind's box
      {Controller(10, 7, 100), false},  // both
      {ProgramChange(1, 5), true},
      {PitchBend(2, 8192), true},
      {ProgramChange(10, 5), false},
      {NoteOff(10, 36), false},  // of a note it never sounded
      {NoteOff(1, 60), true},    // of one it did
      {kEndMark, true},
  };
  std::vector<Bytes> sent, passing;
  for (const Message& m : messages) {
    sent.push_back(m.bytes);
    if (m.passes) passing.push_back(m.bytes);
  }
  peer.Send(sent);
  EXPECT_THAT(ReceivedThrough(peer, kEndMark), ElementsAreArray(passing)) << run.Why();

  EXPECT_TRUE(EndsCleanly(run));
}

// A stream that flows on a channel no box touches while setup.ini changes under it: after the
// reload the next message obeys the new boxes, and of the stream none is lost or doubled.
TEST_F(ProgramOnJack, HeadlessReadsItsBoxesAgainOnSighup) {
  ASSERT_TRUE(StartServer());
  JackPeer peer;
  ASSERT_TRUE(peer.Ok()) << "the JACK test peer could not open its client";
  ProgramRun run(RanBetween(peer.SourceName(), peer.SinkName(), "CHANNEL10=1\n"));
  ASSERT_TRUE(run.Start(Headless())) << run.Why();
  ASSERT_TRUE(Relays(run, peer, kUpLimit)) << "the thru did not start: " << Situation(run, peer);

  std::atomic<bool> streaming{true};
  std::atomic<int> streamed{0};
  std::thread stream([&] {
    for (int i = 0; streaming.load() && i < 1 << 14; ++i) {
      peer.Send({PitchBend(1, i)});
      streamed.store(i + 1);
      std::this_thread::sleep_for(1ms);  // the stream's pace, not a wait
    }
  });
  struct Phase {
    const char* boxes;
    Bytes dropped, passing, mark;
  };
  const Phase before{"CHANNEL10=1\n", ProgramChange(10, 1), ProgramChange(2, 1), Mark(2)};
  const Phase after{"CHANNEL2=1\n", ProgramChange(2, 1), ProgramChange(10, 1), Mark(3)};
  std::vector<Bytes> received;
  const auto through = [&](const Phase& phase) {
    peer.Send({phase.dropped, phase.passing, phase.mark});
    const std::vector<Bytes> got = ReceivedThrough(peer, phase.mark);
    received.insert(received.end(), got.begin(), got.end());
    return std::find(got.begin(), got.end(), phase.mark) != got.end();
  };
  EXPECT_TRUE(through(before)) << run.Why();

  const std::size_t mark = run.Said().size();
  run.WriteSetupIni(RanBetween(peer.SourceName(), peer.SinkName(), after.boxes));
  run.Signal(SIGHUP);
  const bool reloaded = AwaitSaid(run, "dropping channel 2\n", mark);
  EXPECT_TRUE(reloaded) << "no new boxes said after the reload: " << run.Why();
  if (reloaded) {
    EXPECT_TRUE(through(after)) << run.Why();
  }
  streaming.store(false);
  stream.join();
  peer.Send({kEndMark});
  const std::vector<Bytes> rest = ReceivedThrough(peer, kEndMark);
  received.insert(received.end(), rest.begin(), rest.end());

  std::vector<Bytes> expected_stream, got_stream, others;
  for (int i = 0; i < streamed.load(); ++i) expected_stream.push_back(PitchBend(1, i));
  for (const Bytes& m : received) (m[0] == 0xE0 ? got_stream : others).push_back(m);
  EXPECT_EQ(got_stream, expected_stream) << "the stream was broken at the reload";
  EXPECT_THAT(others,
              ElementsAre(before.passing, before.mark, after.passing, after.mark, kEndMark));
  EXPECT_TRUE(EndsCleanly(run));
}

// SIGTERM and SIGINT end it with status 0, once each note it sounded and the pedal it pressed
// are released at the sink; setup.ini is left as it was, to the byte.
TEST_F(ProgramOnJack, HeadlessReleasesWhatSoundsAndEndsOnASignal) {
  ASSERT_TRUE(StartServer());
  struct Case {
    int signal;
    const char* name;
  };
  for (const Case& c : {Case{SIGTERM, "SIGTERM"}, Case{SIGINT, "SIGINT"}}) {
    SCOPED_TRACE(c.name);
    JackPeer peer;
    ASSERT_TRUE(peer.Ok()) << "the JACK test peer could not open its client";
    const std::string ini = RanBetween(peer.SourceName(), peer.SinkName(), "CHANNEL10=1\n");
    ProgramRun run(ini);
    ASSERT_TRUE(run.Start(Headless())) << run.Why();
    ASSERT_TRUE(Relays(run, peer, kUpLimit)) << "the thru did not start: " << Situation(run, peer);
    // Held: key 60 and the pedal on channel 1. Released already: key 64. Never sounded: channel
    // 10's key, which its box drops.
    peer.Send({NoteOn(1, 60), NoteOn(1, 64), NoteOff(1, 64), NoteOn(10, 36), Controller(1, 64, 127),
               kEndMark});
    EXPECT_THAT(ReceivedThrough(peer, kEndMark),
                ElementsAre(NoteOn(1, 60), NoteOn(1, 64), NoteOff(1, 64), Controller(1, 64, 127),
                            kEndMark));

    ASSERT_TRUE(EndsCleanly(run, c.signal));
    EXPECT_THAT(run.Said(), HasSubstr(std::string("ending (") + c.name + ")"));
    // Nothing can come from the program once it has ended: what came, came before.
    EXPECT_THAT(peer.Take(2, kMessageLimit),
                ElementsAre(Bytes{0x80, 60, 0x40}, Controller(1, 64, 0)))
        << run.Why();
    EXPECT_EQ(run.SetupIni(), ini) << "the headless program wrote setup.ini";
  }
}

// One thru per setup.ini: a second headless start and a window, each naming the file in its own
// way, end with status 3 and a line that names the running one's pid; a copy on a file of its
// own runs beside it.
TEST_F(ProgramOnJack, HeadlessKeepsASecondStartOfItsSetupOut) {
  ASSERT_TRUE(StartServer());
  JackPeer peer;
  ASSERT_TRUE(peer.Ok()) << "the JACK test peer could not open its client";
  ProgramRun first(RanBetween(peer.SourceName(), peer.SinkName()));
  ASSERT_TRUE(first.Start(Headless({"--settings", first.Path("setup.ini").string()})))
      << first.Why();
  ASSERT_TRUE(Relays(first, peer, kUpLimit))
      << "the thru did not start: " << Situation(first, peer);
  const std::string pid = std::to_string(first.Pid());

  struct Later {
    const char* name;
    Launch launch;
  };
  const Later refused[] = {
      {"headless, its setup.ini beside it", Headless()},
      {"the window, on the same file by another path",
       {{"--settings", (first.Path("runtime") / ".." / "setup.ini").string()}}},
  };
  for (const Later& later : refused) {
    SCOPED_TRACE(later.name);
    ProgramRun run(first, "later");
    ASSERT_TRUE(run.Start(later.launch)) << run.Why();
    ASSERT_TRUE(run.AwaitEnd(kEndLimit)) << "the later start did not end: " << run.Why();
    EXPECT_EQ(run.ExitStatus(), 3) << run.Why();
    const std::string said = run.Said();
    EXPECT_THAT(said, StartsWith("varnok-midi-thru: the thru of "));
    EXPECT_THAT(said, HasSubstr("runs headless already (pid " + pid + ")"));
    EXPECT_THAT(said, HasSubstr("kill " + pid));
    EXPECT_EQ(LinesOf(said), 1) << said;
  }

  std::ofstream(first.Path("own.ini")) << RanBetween("elsewhere:source", "elsewhere:sink");
  ProgramRun beside(first, "beside");
  ASSERT_TRUE(beside.Start(Headless({"--settings", first.Path("own.ini").string()})))
      << beside.Why();
  EXPECT_TRUE(AwaitSaid(beside, "waiting for MIDI In \"elsewhere:source\""))
      << "a copy on a file of its own did not run beside: " << beside.Why();
  EXPECT_TRUE(EndsCleanly(beside));
  EXPECT_TRUE(EndsCleanly(first));
}

// A command line or a settings path that cannot serve: one line, status 2, and nothing else has
// started: no window (no display platform is there to open one), no MIDI client, no claim on a
// setup.ini, no file written.
TEST_F(ProgramOnJack, BadCommandLinesEndWithOneLineBeforeAnythingStarts) {
  ASSERT_TRUE(StartServer());
  ServerWatch watch;
  ASSERT_TRUE(watch.Ok()) << "the server watch could not open its client";
  ProgramRun layout("[PORTS]\nMIDIINPORT=0\nMIDIOUTPORT=0\n");
  const std::filesystem::path dir = layout.Path("home");
  const std::string missing = (dir / "missing.ini").string();
  const std::string fifo = (dir / "fifo.ini").string();
  const std::string large = (dir / "large.ini").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << "cannot make " << fifo;
  {
    std::ofstream(large).close();
    std::error_code error;
    std::filesystem::resize_file(large, std::size_t{300} << 20, error);  // sparse: no disk
    ASSERT_FALSE(error) << "cannot make " << large << ": " << error.message();
  }

  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"--bogus"}, "unknown option '--bogus'; see 'varnok-midi-thru --help'"},
      {{"--headless", "-x"}, "unknown option '-x'"},
      {{"--headless", "stray"}, "unexpected argument 'stray'"},
      {{"--settings"}, "--settings needs a file"},
      {{"--headless", "--settings="}, "--settings needs a file"},
      {{"--settings", dir.string()}, dir.string() + " is a directory"},
      {{"--headless", "--settings", dir.string()}, dir.string() + " is a directory"},
      {{"--settings", (dir / "none" / "setup.ini").string()},
       "no directory " + (dir / "none").string()},
      {{"--headless", "--settings", missing}, "no settings file at " + missing},
      {{"--headless", "--settings", fifo}, fifo + " is no regular file"},
      // Readable by its mode, even to root, but too large to be a settings file.
      {{"--headless", "--settings", large}, "cannot read " + large},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += " " + arg;
    SCOPED_TRACE("varnok-midi-thru" + line);
    ProgramRun run(layout, "bad");
    ASSERT_TRUE(run.Start({c.args, /*offscreen=*/false})) << run.Why();
    ASSERT_TRUE(run.AwaitEnd(kEndLimit)) << "it did not end: " << run.Why();
    EXPECT_EQ(run.ExitStatus(), 2) << run.Why();
    const std::string said = run.Said();
    EXPECT_THAT(said, StartsWith("varnok-midi-thru: " + c.says)) << run.Why();
    EXPECT_EQ(LinesOf(said), 1) << said;
    EXPECT_TRUE(std::filesystem::is_empty(layout.Path("runtime")))
        << "it claimed a setup.ini in " << layout.Path("runtime");
  }
  EXPECT_FALSE(std::filesystem::exists(missing)) << "a settings file was made";
  EXPECT_FALSE(std::filesystem::exists(dir / "none"));

  // The server tells its clients of others in the order they come: once a client opened now is
  // heard of, so is any the program opened before.
  JackPeer last("last");
  ASSERT_TRUE(last.Ok()) << "the client last could not open";
  ASSERT_TRUE(Await([&] { return watch.ClientsNamed("last") > 0; }, kUpLimit))
      << "the watch never heard of the client last";
  EXPECT_EQ(watch.ClientsNamed("Varnok MIDI Thru"), 0) << "a start opened its MIDI client";
}

}  // namespace
}  // namespace varnok::test
