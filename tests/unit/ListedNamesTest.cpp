// How ports of the same text are told apart within a listing, and where a sound card sits.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CardLocation.h"
#include "MidiSystem.h"

namespace varnok {
namespace {

namespace fs = std::filesystem;
using Named = std::vector<std::pair<std::string, std::string>>;  // name, lasting

// A number is given only if no port of the listing has the resulting text already. In X, X, X (2),
// X the second port cannot become X (2), as the third is called that, so it becomes X (3) and the
// last X (4). Numbering therefore has to know the whole listing, not just the ports before.
TEST(KeepApart, LaterPortsOfOneTextAreNumberedInListingOrderAndEveryTextIsOnePorts) {
  struct Case {
    const char* what;
    Named listed, kept_apart;
  };
  const Case cases[] = {
      {"different texts stay as they are", {{"a", "a"}, {"b", "b"}}, {{"a", "a"}, {"b", "b"}}},
      {"twins: the first keeps its text",
       {{"Twin:MIDI 1", "Twin:MIDI 1"},
        {"Other:p", "Other:p"},
        {"Twin:MIDI 1", "Twin:MIDI 1"},
        {"Twin:MIDI 1", "Twin:MIDI 1"}},
       {{"Twin:MIDI 1", "Twin:MIDI 1"},
        {"Other:p", "Other:p"},
        {"Twin:MIDI 1 (2)", "Twin:MIDI 1 (2)"},
        {"Twin:MIDI 1 (3)", "Twin:MIDI 1 (3)"}}},
      {"a port called \"X (2)\" keeps it, before or after the twin",
       {{"X", "X"}, {"X", "X"}, {"X (2)", "X (2)"}, {"X", "X"}},
       {{"X", "X"}, {"X (3)", "X (3)"}, {"X (2)", "X (2)"}, {"X (4)", "X (4)"}}},
      {"twins of a numbered text",
       {{"X (2)", "X (2)"}, {"X", "X"}, {"X (2)", "X (2)"}, {"X", "X"}},
       {{"X (2)", "X (2)"}, {"X", "X"}, {"X (2) (2)", "X (2) (2)"}, {"X (3)", "X (3)"}}},
      {"JACK: the same pretty name on two full names",
       {{"Synth", "a:out"}, {"Synth", "b:out"}},
       {{"Synth", "a:out"}, {"Synth (2)", "b:out"}}},
      {"the sequencer: two devices in two sockets, and a program of the same names",
       {{"KB:p", "KB:p @1-1:1.0"}, {"KB:p", "KB:p @1-2:1.0"}, {"KB:p", "KB:p"}},
       {{"KB:p", "KB:p @1-1:1.0"}, {"KB:p (2)", "KB:p @1-2:1.0"}, {"KB:p (3)", "KB:p"}}},
  };
  for (const Case& c : cases) {
    std::vector<PortInfo> ports;
    for (const auto& [name, lasting] : c.listed)
      ports.push_back({.name = name, .key = std::to_string(ports.size()), .lasting = lasting});
    KeepApart(ports);
    Named kept;
    std::set<std::string> names, lastings;
    for (const auto& p : ports) {
      kept.emplace_back(p.name, p.lasting);
      names.insert(p.name);
      lastings.insert(p.lasting);
    }
    EXPECT_EQ(kept, c.kept_apart) << c.what;
    EXPECT_EQ(names.size(), ports.size()) << c.what;
    EXPECT_EQ(lastings.size(), ports.size()) << c.what;
  }
}

// A sysfs of the test's own: card1 is a USB interface, card2 has no device link, card3's link
// leads nowhere.
TEST(CardLocation, IsTheNameOfTheCardsDeviceAndEmptyWhereSysfsSaysNothing) {
  // mkdtemp writes the name it chose over the XXXXXX in place, so pattern must be a writable
  // string, and root is taken from it only afterwards.
  std::string pattern = (fs::temp_directory_path() / "varnok-sysfs-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << "no temporary directory";
  const fs::path root = pattern;
  const fs::path cards = root / "class/sound";
  fs::create_directories(root / "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/sound/card1");
  fs::create_directories(cards / "card2");
  fs::create_directories(cards / "card3");
  // A relative link is resolved from the directory that holds it: from class/sound, ../../ is
  // root.
  fs::create_directory_symlink("../../devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/sound/card1",
                               cards / "card1");
  // card1 is itself a link by now, so this link lands in the real card1 directory under devices.
  // From there ../../../ is the directory 1-2, and the link leads to its 1-2:1.0, the name
  // expected below. Made before card1, it would have no directory to go into.
  fs::create_directory_symlink("../../../1-2:1.0", cards / "card1/device");
  fs::create_directory_symlink("../../../devices/gone", cards / "card3/device");

  EXPECT_EQ(CardLocation(1, cards), "1-2:1.0");
  // Card 4 has no directory and -1 is no card number; both have to give the empty text, like the
  // two cards without a usable device link.
  for (const int card : {2, 3, 4, -1}) EXPECT_EQ(CardLocation(card, cards), "") << card;
  EXPECT_EQ(CardLocation(1, root / "no sysfs"), "");
  fs::remove_all(root);
}

}  // namespace
}  // namespace varnok
