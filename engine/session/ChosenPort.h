#pragma once
// The port chosen in one list, kept by who it is (PortIdentity) rather than by where it stands:
// the session finds it again in every new listing, wherever it stands, and shows nothing in its
// place while it is away. A choice known by position only (setup.ini without names, or our own
// output entry) takes the port at that position once the list is that long, and from then on is
// that port.

#include <optional>
#include <vector>

#include "MidiSystem.h"
#include "PortIdentity.h"

namespace varnok {

// The place of `identity` in a listing: a port whose lasting and shown names both match; else
// one of that lasting name (its shown text changed: a new pretty name, or a twin that went);
// else one of that shown text (its lasting name changed: the same device on another system, or
// a program's port that came back under a new number). Not a device of that text in another
// socket, where the chosen one was known by its socket too: that may be its twin, and the
// chosen one waits. -1 while it is away.
int FindListed(const std::vector<PortInfo>& listed, const PortIdentity& identity);

class ChosenPort {
 public:
  // Nothing chosen.
  ChosenPort() = default;
  // As setup.ini keeps it: position -1 is nothing.
  static ChosenPort Saved(const SavedPort& saved);
  // The entry at `row` of a list of `direction` that shows `listed` (the output list with our
  // own port first); nothing for a row past the end.
  static ChosenPort AtRow(Direction direction, const std::vector<PortInfo>& listed, int row);

  bool Chosen() const { return chosen_; }
  // The same choice: the same port by its names, or the same position for a choice by position.
  bool SameAs(const ChosenPort& other) const;
  // Where it stands in a list that shows `listed`, or -1. A choice by position becomes the
  // port at that position; a port found again is known by its names of now.
  int Resolve(Direction direction, const std::vector<PortInfo>& listed);
  // What setup.ini is to keep: the row it stood at when last listed, and who it is.
  SavedPort Kept() const;
  // Who it is; unknown for a choice by position.
  const PortIdentity& Identity() const { return saved_.identity; }

 private:
  bool chosen_ = false;
  SavedPort saved_;
};

}  // namespace varnok
