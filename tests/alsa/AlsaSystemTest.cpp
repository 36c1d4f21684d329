// The ALSA back end against the real kernel sequencer: what is particular to it beyond the
// shared behaviour table. Run through scripts/in-vm, which boots a kernel with snd-seq-dummy
// (client 14, "Midi Through") and snd-virmidi (/dev/snd/midiC0D*).

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AlsaCodec.h"
#include "AlsaSystem.h"
#include "BackEndAccess.h"
#include "BehaviourTable.h"
#include "MessageFilter.h"
#include "ThruSession.h"
#include "PortLookup.h"
#include "ReportedFailures.h"
#include "SeqPeer.h"

namespace varnok {

void PrintTo(const ShortMessage& m, std::ostream* os) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X %02X %02X", m.status, m.data1, m.data2);
  *os << text;
}

namespace {

using namespace std::chrono_literals;
using test::IndexOfPort;
using test::NullList;
using test::PumpUntil;
using test::SeqPeer;

bool HaveSequencer() { return ::access("/dev/snd/seq", R_OK | W_OK) == 0; }

class AlsaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveSequencer()) GTEST_SKIP() << "no /dev/snd/seq: run this through scripts/in-vm";
    OpenSystem(AlsaSystem::kInputPool);
    peer_ = std::make_unique<SeqPeer>("Test Peer");
    ASSERT_TRUE(peer_->ok());
    source_ = peer_->AddPort("source", test::kSourceCaps);
    sink_ = peer_->AddPort("sink", test::kSinkCaps);
    ASSERT_GE(source_, 0);
    ASSERT_GE(sink_, 0);
    Relist();
  }

  void OpenSystem(int input_pool) {
    ports_.reset();
    auto system = AlsaSystem::Open(kClientName, input_pool);
    ASSERT_NE(system, nullptr);
    alsa_ = system.get();
    ports_ = std::make_unique<ThruSession>(std::move(system));
  }

  void Relist() {
    NullList in, out;
    ports_->FillPortLists(in, out);
  }

  // Opens our input on the listed source and our output on the listed destination.
  void Start(const std::string& source, const std::string& destination = "Test Peer:sink") {
    const int in = IndexOfPort(ports_->Listed(Direction::kIn), source);
    const int out = IndexOfPort(ports_->Listed(Direction::kOut), destination);
    ASSERT_GE(in, 0) << source << " is not listed";
    ASSERT_GE(out, 0) << destination << " is not listed";
    ASSERT_TRUE(ports_->Open(Direction::kIn, in));
    ASSERT_TRUE(ports_->Open(Direction::kOut, out));
  }

  // A message the filter word lets pass, to mark the end of a case's output.
  static std::optional<ShortMessage> MarkerFor(uint32_t word) {
    for (const ShortMessage m :
         {ShortMessage{0x9F, 0x7F, 0x7F}, ShortMessage{0x90, 0x7F, 0x7F}, ShortMessage{0xF8, 0, 0}})
      if (!FilterDrops(word, m.status)) return m;
    return std::nullopt;
  }

  // What the sink receives up to the marker; messages leave in order, so this is all the relay
  // made of the input sent before it. Without a marker: what arrives within 300 ms.
  std::vector<ShortMessage> CollectUntil(const std::optional<ShortMessage>& marker) {
    std::vector<ShortMessage> got;
    for (;;) {
      const auto m = peer_->Receive(marker ? 5000ms : 300ms);
      if (!m) {
        if (marker) ADD_FAILURE() << "the marker never arrived";
        return got;
      }
      if (marker && *m == *marker) return got;
      got.push_back(*m);
    }
  }

  void SendMarker(const std::optional<ShortMessage>& marker) {
    if (!marker) return;
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    ASSERT_TRUE(alsa::EncodeShortMessage(*marker, ev));
    ASSERT_GE(SendRetrying(ev), 0);
  }

  // A full input FIFO of ours refuses events (-EAGAIN) until the relay has read it.
  int SendRetrying(const snd_seq_event_t& ev) {
    int rc = -EAGAIN;
    for (int i = 0; i < 1000 && rc == -EAGAIN; ++i) {
      rc = peer_->Send(source_, ev);
      if (rc == -EAGAIN) std::this_thread::sleep_for(1ms);
    }
    return rc;
  }

  std::string PeerSource() const { return "Test Peer:source"; }

  AlsaSystem* alsa_ = nullptr;
  std::unique_ptr<ThruSession> ports_;
  std::unique_ptr<SeqPeer> peer_;
  int source_ = -1;
  int sink_ = -1;
};

// --- events in, messages out ----------------------------------------------------------------

struct EventCase {
  const char* name;
  std::vector<snd_seq_event_t> events;
  uint32_t flags;
  std::vector<ShortMessage> expected;
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

snd_seq_event_t SysExEvent() {
  static unsigned char data[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  snd_seq_event_t ev = test::PlainEvent(SND_SEQ_EVENT_SYSEX);
  snd_seq_ev_set_variable(&ev, sizeof data, data);
  return ev;
}

std::vector<EventCase> EventCases() {
  using test::ControlEvent;
  using test::NoteEvent;
  using test::PlainEvent;
  const uint32_t controller = KindBit(kController);
  return {
      // What the byte table cannot send: typed events with their full value ranges.
      {"EveryEventTypeBecomesItsMessage",
       {NoteEvent(SND_SEQ_EVENT_NOTEOFF, 1, 60, 64), NoteEvent(SND_SEQ_EVENT_KEYPRESS, 2, 61, 5),
        ControlEvent(SND_SEQ_EVENT_PITCHBEND, 7, 0, -8192),
        ControlEvent(SND_SEQ_EVENT_PITCHBEND, 7, 0, 8191),
        ControlEvent(SND_SEQ_EVENT_QFRAME, 0, 0, 0x35),
        ControlEvent(SND_SEQ_EVENT_SONGPOS, 0, 0, (0x12 << 7) | 0x34),
        PlainEvent(SND_SEQ_EVENT_TUNE_REQUEST), PlainEvent(SND_SEQ_EVENT_CONTINUE),
        PlainEvent(SND_SEQ_EVENT_STOP), PlainEvent(SND_SEQ_EVENT_RESET)},
       0,
       {{0x81, 60, 64},
        {0xA2, 61, 5},
        {0xE7, 0x00, 0x00},
        {0xE7, 0x7F, 0x7F},
        {0xF1, 0x35, 0},
        {0xF2, 0x34, 0x12},
        {0xF6, 0, 0},
        {0xFB, 0, 0},
        {0xFC, 0, 0},
        {0xFF, 0, 0}}},
      // One CONTROL14 event is two Control Changes; one NRPN or RPN event is four.
      {"Control14IsTwoControllers",
       {ControlEvent(SND_SEQ_EVENT_CONTROL14, 2, 7, (0x24 << 7) | 0x34)},
       0,
       {{0xB2, 7, 0x24}, {0xB2, 39, 0x34}}},
      {"NrpnIsFourControllers",
       {ControlEvent(SND_SEQ_EVENT_NONREGPARAM, 0, (5 << 7) | 3, (6 << 7) | 4)},
       0,
       {{0xB0, 0x63, 5}, {0xB0, 0x62, 3}, {0xB0, 0x06, 6}, {0xB0, 0x26, 4}}},
      {"RpnIsFourControllers",
       {ControlEvent(SND_SEQ_EVENT_REGPARAM, 1, 0, (2 << 7) | 0)},
       0,
       {{0xB1, 0x65, 0}, {0xB1, 0x64, 0}, {0xB1, 0x06, 2}, {0xB1, 0x26, 0}}},
      {"ControllerBoxDropsControl14AndNrpn",
       {ControlEvent(SND_SEQ_EVENT_CONTROL14, 2, 7, 1000),
        ControlEvent(SND_SEQ_EVENT_NONREGPARAM, 2, 300, 5),
        ControlEvent(SND_SEQ_EVENT_PGMCHANGE, 2, 0, 1)},
       controller,
       {{0xC2, 1, 0}}},
      {"ChannelBoxDropsControl14AndNrpn",
       {ControlEvent(SND_SEQ_EVENT_CONTROL14, 2, 7, 1000),
        ControlEvent(SND_SEQ_EVENT_NONREGPARAM, 2, 300, 5),
        ControlEvent(SND_SEQ_EVENT_CONTROLLER, 3, 1, 1)},
       ChannelBit(3),
       {{0xB3, 1, 1}}},
      {"SysExEventsNeverPass",
       {SysExEvent(), NoteEvent(SND_SEQ_EVENT_NOTEON, 0, 1, 2), SysExEvent()},
       0,
       {{0x90, 1, 2}}},
      {"EventsWithoutMidiMeaningAreDropped",
       {PlainEvent(SND_SEQ_EVENT_USR0), ControlEvent(SND_SEQ_EVENT_KEYSIGN, 0, 0, 2),
        PlainEvent(SND_SEQ_EVENT_QUEUE_SKEW), NoteEvent(SND_SEQ_EVENT_NOTEON, 4, 2, 3)},
       0,
       {{0x94, 2, 3}}},
  };
}

class AlsaEventTest : public AlsaTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(AlsaEventTest, RelaysByTheFilterRules) {
  const EventCase& c = GetParam();
  Start(PeerSource());
  ports_->Flags().SetWord(c.flags);
  for (const auto& ev : c.events) ASSERT_GE(peer_->Send(source_, ev), 0) << int{ev.type};
  const auto marker = MarkerFor(c.flags);
  SendMarker(marker);
  EXPECT_EQ(CollectUntil(marker), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Events, AlsaEventTest, ::testing::ValuesIn(EventCases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// --- the lists ------------------------------------------------------------------------------

TEST_F(AlsaTest, ListsOtherClientsPortsByNameAndAddress) {
  const auto& sources = ports_->Listed(Direction::kIn);
  const auto& dests = ports_->Listed(Direction::kOut);
  const std::string peer = std::to_string(peer_->client());
  EXPECT_NE(std::find(sources.begin(), sources.end(),
                      PortInfo{"Midi Through:Midi Through Port-0", "14:0", "Midi Through:Midi Through Port-0"}),
            sources.end());
  EXPECT_NE(
      std::find(dests.begin(), dests.end(), PortInfo{"Midi Through:Midi Through Port-0", "14:0", "Midi Through:Midi Through Port-0"}),
      dests.end());
  EXPECT_NE(std::find(sources.begin(), sources.end(),
                      PortInfo{"Test Peer:source", peer + ":" + std::to_string(source_), "Test Peer:source"}),
            sources.end());
  EXPECT_NE(std::find(dests.begin(), dests.end(),
                      PortInfo{"Test Peer:sink", peer + ":" + std::to_string(sink_), "Test Peer:sink"}),
            dests.end());
  // snd-virmidi's clients belong to its card, a platform device; Midi Through and programs
  // belong to none.
  const int virmidi = IndexOfPort(sources, "Virtual Raw MIDI 0-0:VirMIDI 0-0");
  ASSERT_GE(virmidi, 0);
  EXPECT_EQ(sources[virmidi].lasting, "Virtual Raw MIDI 0-0:VirMIDI 0-0 @snd_virmidi.0");
  EXPECT_EQ(IndexOfPort(sources, "Test Peer:sink"), -1);
  EXPECT_EQ(IndexOfPort(dests, "Test Peer:source"), -1);
  // Never our own ports, nor the system client's.
  const std::string own = std::to_string(AlsaSystemTestAccess::ClientId(*alsa_)) + ":";
  for (const auto* list : {&sources, &dests}) {
    for (const auto& p : *list) {
      EXPECT_NE(p.key.rfind(own, 0), 0u) << p.name;
      EXPECT_NE(p.key.rfind("0:", 0), 0u) << p.name;
      EXPECT_EQ(p.name.find(kClientName), std::string::npos) << p.name;
    }
  }
  EXPECT_EQ(alsa_->OwnOutputName(), "Varnok MIDI Thru:out (unconnected)");
}

TEST_F(AlsaTest, LongNamesStayWhole) {
  const std::string long_name(60, 'x');
  const int long_port = peer_->AddPort(long_name, test::kSourceCaps);
  const int hidden = peer_->AddPort("hidden", test::kSourceCaps | SND_SEQ_PORT_CAP_NO_EXPORT);
  ASSERT_GE(long_port, 0);
  ASSERT_GE(hidden, 0);
  Relist();
  const auto& sources = ports_->Listed(Direction::kIn);
  EXPECT_GE(IndexOfPort(sources, "Test Peer:" + long_name), 0);
  EXPECT_EQ(IndexOfPort(sources, "Test Peer:hidden"), -1);
}

// Two copies of a program: the later client is the "(2)" in both lists, and each opens its own.
TEST_F(AlsaTest, TwinsAreNumberedInClientOrderAndEachOpensItsOwnPort) {
  SeqPeer twin1("Twin Synth"), twin2("Twin Synth");
  ASSERT_EQ(twin1.AddPort("MIDI 1", test::kSourceCaps | test::kSinkCaps), 0);
  ASSERT_EQ(twin2.AddPort("MIDI 1", test::kSourceCaps | test::kSinkCaps), 0);
  ASSERT_LT(twin1.client(), twin2.client());
  Relist();
  const int me = AlsaSystemTestAccess::ClientId(*alsa_);
  const auto subscribed = [&](Direction direction, const SeqPeer& twin) {
    return direction == Direction::kIn
               ? peer_->Subscribed(twin.client(), 0, me, AlsaSystemTestAccess::InputPort(*alsa_))
               : peer_->Subscribed(me, AlsaSystemTestAccess::OutputPort(*alsa_), twin.client(), 0);
  };
  for (const Direction direction : kDirections) {
    SCOPED_TRACE(direction == Direction::kIn ? "sources" : "destinations");
    const auto& listed = ports_->Listed(direction);
    const int first = IndexOfPort(listed, "Twin Synth:MIDI 1");
    const int second = IndexOfPort(listed, "Twin Synth:MIDI 1 (2)");
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(listed[first], (PortInfo{"Twin Synth:MIDI 1", std::to_string(twin1.client()) + ":0",
                                       "Twin Synth:MIDI 1"}));
    EXPECT_EQ(listed[second],
              (PortInfo{"Twin Synth:MIDI 1 (2)", std::to_string(twin2.client()) + ":0",
                        "Twin Synth:MIDI 1 (2)"}));
    ASSERT_TRUE(ports_->Open(direction, second));
    EXPECT_TRUE(subscribed(direction, twin2));
    EXPECT_FALSE(subscribed(direction, twin1));
    EXPECT_TRUE(ports_->Close(direction));
  }
}

// --- connecting -----------------------------------------------------------------------------

TEST_F(AlsaTest, OpenSubscribesAndCloseUnsubscribes) {
  const int me = AlsaSystemTestAccess::ClientId(*alsa_);
  Start(PeerSource());
  EXPECT_TRUE(peer_->Subscribed(peer_->client(), source_, me, AlsaSystemTestAccess::InputPort(*alsa_)));
  EXPECT_TRUE(peer_->Subscribed(me, AlsaSystemTestAccess::OutputPort(*alsa_), peer_->client(), sink_));
  EXPECT_TRUE(ports_->Close(Direction::kIn));
  EXPECT_TRUE(ports_->Close(Direction::kOut));
  EXPECT_FALSE(peer_->Subscribed(peer_->client(), source_, me, AlsaSystemTestAccess::InputPort(*alsa_)));
  EXPECT_FALSE(peer_->Subscribed(me, AlsaSystemTestAccess::OutputPort(*alsa_), peer_->client(), sink_));
}

TEST_F(AlsaTest, OwnOutputIsLeftForTheUserToPatch) {
  const int me = AlsaSystemTestAccess::ClientId(*alsa_);
  ASSERT_TRUE(ports_->Open(Direction::kIn, IndexOfPort(ports_->Listed(Direction::kIn), PeerSource())));
  ASSERT_TRUE(ports_->Open(Direction::kOut, -1));
  EXPECT_FALSE(peer_->Subscribed(me, AlsaSystemTestAccess::OutputPort(*alsa_), peer_->client(), sink_));
  // The user patches our output by hand; Stop leaves that patch alone.
  ASSERT_EQ(peer_->Subscribe(me, AlsaSystemTestAccess::OutputPort(*alsa_), peer_->client(), sink_), 0);
  ASSERT_GE(peer_->Send(source_, test::NoteEvent(SND_SEQ_EVENT_NOTEON, 0, 64, 1)), 0);
  EXPECT_EQ(peer_->Receive(5000ms), (ShortMessage{0x90, 64, 1}));
  EXPECT_TRUE(ports_->Close(Direction::kOut));
  EXPECT_TRUE(peer_->Subscribed(me, AlsaSystemTestAccess::OutputPort(*alsa_), peer_->client(), sink_));
}

// The sequencer refuses a connection to a port that another one holds for itself (EBUSY, as for
// a connection already there): the open fails and says why, in either direction.
TEST_F(AlsaTest, APortHeldExclusivelyDoesNotOpenAndSaysWhy) {
  ASSERT_EQ(peer_->Subscribe(peer_->client(), source_, peer_->client(), sink_, true), 0);
  const auto address = [](int client, int port) {
    return std::to_string(client) + ":" + std::to_string(port);
  };
  const std::string input =
      address(AlsaSystemTestAccess::ClientId(*alsa_), AlsaSystemTestAccess::InputPort(*alsa_));
  const std::string output =
      address(AlsaSystemTestAccess::ClientId(*alsa_), AlsaSystemTestAccess::OutputPort(*alsa_));
  const struct {
    Direction direction;
    std::string port;
    std::string from, to;
  } cases[] = {
      {Direction::kIn, PeerSource(), address(peer_->client(), source_), input},
      {Direction::kOut, "Test Peer:sink", output, address(peer_->client(), sink_)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    const int row = IndexOfPort(ports_->Listed(c.direction), c.port);
    ASSERT_GE(row, 0) << c.port << " is not listed";
    bool opened = true;
    const std::string written =
        test::ReportedFailures([&] { opened = ports_->Open(c.direction, row); });
    EXPECT_FALSE(opened);
    EXPECT_FALSE(ports_->IsOpen(c.direction));
    const std::string line = "ALSA: cannot subscribe " + c.from + " to " + c.to +
                             ": another connection holds the port for itself";
    EXPECT_NE(written.find(line), std::string::npos) << line << " in:\n" << written;
  }
}

TEST_F(AlsaTest, AConnectionTheUserMadeIsKeptOnClose) {
  const int me = AlsaSystemTestAccess::ClientId(*alsa_);
  ASSERT_EQ(peer_->Subscribe(peer_->client(), source_, me, AlsaSystemTestAccess::InputPort(*alsa_)), 0);
  Start(PeerSource());
  EXPECT_TRUE(ports_->Close(Direction::kIn));
  EXPECT_TRUE(peer_->Subscribed(peer_->client(), source_, me, AlsaSystemTestAccess::InputPort(*alsa_)));
}

// A port that went away, or whose address now belongs to another port, does not open, even one
// of the same names: the sequencer gives a freed number to the next port or client at once.
TEST_F(AlsaTest, VanishedOrReplacedPortsDoNotOpen) {
  using Subject = std::unique_ptr<SeqPeer>;
  struct Case {
    const char* what;
    void (*change)(Subject& subject, int port);
    bool listed_again;  // a port called "Subject:port" is there to open after a new listing
  };
  constexpr unsigned kBoth = test::kSourceCaps | test::kSinkCaps;
  const Case cases[] = {
      {"port deleted", [](Subject& s, int port) { s->DeletePort(port); }, false},
      {"another port at its number",
       [](Subject& s, int port) {
         s->DeletePort(port);
         EXPECT_EQ(s->AddPort("newcomer", kBoth), port);
       },
       false},
      {"a port of the same name at its number",
       [](Subject& s, int port) {
         s->DeletePort(port);
         EXPECT_EQ(s->AddPort("port", kBoth), port);
       },
       true},
      {"client gone", [](Subject& s, int) { s.reset(); }, false},
      {"a client of the same names at its address",
       [](Subject& s, int port) {
         const int client = s->client();
         s.reset();
         s = std::make_unique<SeqPeer>("Subject");
         EXPECT_EQ(s->client(), client);
         EXPECT_EQ(s->AddPort("port", kBoth), port);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto subject = std::make_unique<SeqPeer>("Subject");
    const int port = subject->AddPort("port", kBoth);
    ASSERT_GE(port, 0);
    Relist();
    const int in = IndexOfPort(ports_->Listed(Direction::kIn), "Subject:port");
    const int out = IndexOfPort(ports_->Listed(Direction::kOut), "Subject:port");
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    c.change(subject, port);
    EXPECT_FALSE(ports_->Open(Direction::kIn, in));
    EXPECT_FALSE(ports_->Open(Direction::kOut, out));
    EXPECT_FALSE(ports_->IsOpen(Direction::kIn));
    EXPECT_FALSE(ports_->IsOpen(Direction::kOut));
    // What stands there now opens once it has been listed.
    Relist();
    const int again = IndexOfPort(ports_->Listed(Direction::kIn), "Subject:port");
    EXPECT_EQ(again >= 0, c.listed_again);
    if (again >= 0) {
      EXPECT_TRUE(ports_->Open(Direction::kIn, again));
      EXPECT_TRUE(ports_->Close(Direction::kIn));
    }
  }
}

// --- surviving the real world ---------------------------------------------------------------

// The source goes away in the middle of a stream: no crash, no hang, closing works, and the
// relay serves the next source.
TEST_F(AlsaTest, SourceLeavingWhileRelayingIsSurvived) {
  for (const bool whole_client : {false, true}) {
    SCOPED_TRACE(whole_client ? "client closes" : "port deleted");
    SeqPeer streamer("Streamer");
    const int port = streamer.AddPort("out", test::kSourceCaps);
    Relist();
    Start("Streamer:out");
    std::thread sender([&] {
      for (int i = 0; i < 400; ++i) {
        streamer.Send(port, test::NoteEvent(SND_SEQ_EVENT_NOTEON, 1, i & 0x7F, 1));
        if (i == 200) {
          if (whole_client) {
            streamer.Close();
            return;
          }
          streamer.DeletePort(port);
        }
      }
    });
    sender.join();
    EXPECT_TRUE(ports_->Close(Direction::kIn));
    EXPECT_TRUE(ports_->Close(Direction::kOut));
    peer_->Flush();

    Relist();
    Start(PeerSource());
    ASSERT_GE(peer_->Send(source_, test::NoteEvent(SND_SEQ_EVENT_NOTEON, 2, 3, 4)), 0);
    const auto m = peer_->Receive(5000ms);
    EXPECT_EQ(m, (ShortMessage{0x92, 3, 4}));
    EXPECT_TRUE(ports_->Close(Direction::kIn));
    EXPECT_TRUE(ports_->Close(Direction::kOut));
  }
}

// After CloseOut returns, nothing more is sent, even while a stream flows in.
TEST_F(AlsaTest, NothingIsSentAfterCloseOut) {
  Start(PeerSource());
  std::atomic<bool> stop{false};
  SeqPeer streamer("Streamer");
  const int port = streamer.AddPort("out", test::kSourceCaps);
  ASSERT_EQ(streamer.Subscribe(streamer.client(), port, AlsaSystemTestAccess::ClientId(*alsa_), AlsaSystemTestAccess::InputPort(*alsa_)), 0);
  std::thread sender([&] {
    while (!stop.load()) streamer.Send(port, test::NoteEvent(SND_SEQ_EVENT_NOTEON, 0, 1, 1));
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(ports_->Close(Direction::kOut));
  const uint64_t sent = ports_->GetRelay().Counters().sent.load();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ports_->GetRelay().Counters().sent.load(), sent);
  stop = true;
  sender.join();
  EXPECT_TRUE(ports_->Close(Direction::kIn));
}

// While it lives, every thread of this process runs on one CPU and this one at a real-time
// priority above the relay thread's, so the others run only when this one blocks. Needs root,
// as in the VM.
class HoldOtherThreadsBack {
 public:
  HoldOtherThreadsBack() {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    sched_getaffinity(0, sizeof all_, &all_);
    ForEachThread([&](pid_t tid) { sched_setaffinity(tid, sizeof one, &one); });
    sched_param high{};
    high.sched_priority = 50;
    held_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &high) == 0;
  }
  ~HoldOtherThreadsBack() {
    sched_param normal{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    ForEachThread([&](pid_t tid) { sched_setaffinity(tid, sizeof all_, &all_); });
  }
  bool held() const { return held_; }

 private:
  template <class F>
  static void ForEachThread(F f) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
      f(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
  }
  cpu_set_t all_{};
  bool held_ = false;
};

// The kernel FIFO of our input overflows: the next read reports it, the relay counts it and
// goes on with what comes next.
TEST_F(AlsaTest, InputOverrunIsCountedAndRelayingGoesOn) {
  OpenSystem(16);  // a small FIFO that one write of many events overflows
  Relist();
  Start(PeerSource());
  snd_seq_t* seq = peer_->handle();
  snd_seq_set_output_buffer_size(seq, 1000 * sizeof(snd_seq_event_t));
  for (int i = 0; i < 500; ++i) {
    snd_seq_event_t ev = test::NoteEvent(SND_SEQ_EVENT_NOTEON, 0, i & 0x7F, 1);
    snd_seq_ev_set_source(&ev, static_cast<unsigned char>(source_));
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    snd_seq_event_output_buffer(seq, &ev);
  }
  {
    const HoldOtherThreadsBack hold;  // the relay thread cannot read while this one writes
    ASSERT_TRUE(hold.held());
    snd_seq_drain_output(seq);  // one write; it stops where our FIFO is full
  }
  snd_seq_drop_output(seq);
  const auto marker = MarkerFor(0);
  SendMarker(marker);
  CollectUntil(marker);
  EXPECT_GE(ports_->GetRelay().Counters().overruns.load(), 1u);
  // And it goes on.
  ASSERT_GE(SendRetrying(test::NoteEvent(SND_SEQ_EVENT_NOTEON, 5, 6, 7)), 0);
  EXPECT_EQ(peer_->Receive(5000ms), (ShortMessage{0x95, 6, 7}));
}

// A burst larger than the kernel's default pools: every event the sequencer accepted arrives,
// in order.
TEST_F(AlsaTest, BurstLosesNothingTheSequencerAccepted) {
  Start(PeerSource());
  constexpr int kBurst = 1500;
  int accepted = 0;
  for (int i = 0; i < kBurst; ++i) {
    const auto ev =
        test::NoteEvent(SND_SEQ_EVENT_NOTEON, (i >> 14) & 0x0F, (i >> 7) & 0x7F, i & 0x7F);
    if (peer_->Send(source_, ev) >= 0) ++accepted;
  }
  EXPECT_EQ(accepted, kBurst);
  int next = 0;
  while (const auto m = peer_->Receive(5000ms)) {
    const ShortMessage want{0x90, static_cast<uint8_t>((next >> 7) & 0x7F),
                            static_cast<uint8_t>(next & 0x7F)};
    ASSERT_EQ(*m, want) << "message " << next;
    if (++next == accepted) break;
  }
  EXPECT_EQ(next, accepted);
  EXPECT_EQ(ports_->GetRelay().Counters().overruns.load(), 0u);
  EXPECT_EQ(ports_->GetRelay().Counters().send_failed.load(), 0u);
}

// Gives up what lets this thread raise a thread to real-time priority (root's CAP_SYS_NICE, and
// the limit that lets others), for the threads it starts too.
bool GiveUpRealTimePriority() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, caps) != 0) return false;
  caps[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
  const rlimit none{0, 0};
  return ::syscall(SYS_capset, &header, caps) == 0 && ::setrlimit(RLIMIT_RTPRIO, &none) == 0;
}

// A relay thread refused real-time priority runs at ordinary priority, which is said once for
// the process, however many systems it opens. In a child process of its own: there it is said
// for the first time, and its priority is its own to give up.
TEST(AlsaPriority, ARefusedRealTimePriorityIsSaidOnce) {
  if (!HaveSequencer()) GTEST_SKIP() << "no /dev/snd/seq: run this through scripts/in-vm";
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(out[0]);
    std::string said;
    int attached = 0;
    if (GiveUpRealTimePriority()) {
      for (int system = 0; system < 2; ++system)
        said += test::ReportedFailures([&] {
          Relay relay;
          const auto alsa = AlsaSystem::Open();
          attached += alsa && alsa->AttachRelay(relay);
        });
    } else {
      said = "the child could not give up real-time priority\n";
    }
    [[maybe_unused]] const ssize_t written = ::write(out[1], said.data(), said.size());
    ::_exit(attached == 2 ? 0 : 1);
  }
  ::close(out[1]);
  std::string said;
  char chunk[512];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
    said.append(chunk, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "a system did not open or attach at ordinary priority:\n"
      << said;
  const std::string line =
      "ALSA: the relay thread runs at ordinary priority; real-time priority was refused: ";
  std::size_t times = 0;
  for (auto at = said.find(line); at != std::string::npos; at = said.find(line, at + 1)) ++times;
  EXPECT_EQ(times, 1u) << said;
}

// --- without a sequencer (the host side of the VM tier) --------------------------------------

// --- ports that come and go --------------------------------------------------------------

// A listing or a connection reads the system's announcements first (who left, for the check
// above): a change read there is still told to the window, which would not list again else.
TEST_F(AlsaTest, AChangeReadByAListingIsStillNotified) {
  ports_->HandleNotifications();
  pollfd notify{alsa_->NotifyFd(), POLLIN, 0};
  ASSERT_EQ(::poll(&notify, 1, 0), 0) << "a change is still waiting";
  ASSERT_GE(peer_->AddPort("late", test::kSourceCaps), 0);  // announced before the call returns
  Relist();
  ASSERT_EQ(::poll(&notify, 1, 5000), 1);
  EXPECT_TRUE(ports_->HandleNotifications().ports);
  EXPECT_EQ(::poll(&notify, 1, 0), 0);
}

// A device unplugged and plugged in again comes back as a new client, often at a new address:
// it is found again by its name.
TEST_F(AlsaTest, SourceClientBackAtANewAddressIsAttachedAgain) {
  auto streamer = std::make_unique<SeqPeer>("Streamer");
  ASSERT_GE(streamer->AddPort("out", test::kSourceCaps), 0);
  Relist();
  Start("Streamer:out");
  const int old_client = streamer->client();
  streamer.reset();
  SeqPeer squatter("Squatter");  // takes the freed client number
  auto back = std::make_unique<SeqPeer>("Streamer");
  const int port = back->AddPort("out", test::kSourceCaps);
  ASSERT_NE(back->client(), old_client);
  ASSERT_TRUE(PumpUntil(
      *ports_,
      [&] {
        return peer_->Subscribed(back->client(), port, AlsaSystemTestAccess::ClientId(*alsa_), AlsaSystemTestAccess::InputPort(*alsa_));
      },
      5000ms));
  ASSERT_GE(back->Send(port, test::NoteEvent(SND_SEQ_EVENT_NOTEON, 4, 60, 90)), 0);
  EXPECT_EQ(peer_->Receive(5000ms), (ShortMessage{0x94, 60, 90}));
  // Stop undoes the subscription made at the new address.
  EXPECT_TRUE(ports_->Close(Direction::kIn));
  EXPECT_TRUE(ports_->Close(Direction::kOut));
  EXPECT_FALSE(peer_->Subscribed(back->client(), port, AlsaSystemTestAccess::ClientId(*alsa_), AlsaSystemTestAccess::InputPort(*alsa_)));
}

// Midi Through sends out of the very port it is written to.
TEST_F(AlsaTest, MidiThroughAsBothInputAndOutputWouldLoop) {
  const int through_in = IndexOfPort(ports_->Listed(Direction::kIn), "Midi Through:Midi Through Port-0");
  const int through_out = IndexOfPort(ports_->Listed(Direction::kOut), "Midi Through:Midi Through Port-0");
  const int peer_in = IndexOfPort(ports_->Listed(Direction::kIn), PeerSource());
  const int peer_out = IndexOfPort(ports_->Listed(Direction::kOut), "Test Peer:sink");
  ASSERT_GE(through_in, 0);
  ASSERT_GE(through_out, 0);
  EXPECT_TRUE(ports_->WouldLoop(through_in, through_out));
  EXPECT_FALSE(ports_->WouldLoop(through_in, peer_out));
  EXPECT_FALSE(ports_->WouldLoop(peer_in, through_out));
  EXPECT_FALSE(ports_->WouldLoop(through_in, -1));  // our own output, left unconnected
}

TEST(AlsaNoSequencer, OpenGivesNullAndPrintsNothing) {
  if (HaveSequencer()) GTEST_SKIP() << "this system has a sequencer";
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  auto system = AlsaSystem::Open();
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(system, nullptr);
  EXPECT_EQ(out + err, "");
}

}  // namespace
}  // namespace varnok
