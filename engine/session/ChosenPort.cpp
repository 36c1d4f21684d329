/*
 * Turns a remembered choice into a row of the present listing. Resolve looks the kept names up
 * with FindListed and rebuilds the choice through AtRow, which renews row and names together; a
 * search that finds nothing leaves the choice as it was. Rows and port ids differ by one in the
 * output list, so conversions go through PortOfRow and RowOfPort.
 */
#include "ChosenPort.h"

#include "ThruSession.h"

namespace varnok {

int FindListed(const std::vector<PortInfo>& listed, const PortIdentity& identity) {
  if (!identity.Known()) return -1;
  // The first match wins: of two ports that match equally, the one listed first is taken.
  const auto find = [&](auto matches) -> int {
    for (std::size_t i = 0; i < listed.size(); ++i)
      if (matches(listed[i])) return static_cast<int>(i);
    return -1;
  };
  const bool by_lasting = !identity.lasting.empty();
  const bool by_shown = !identity.shown.empty();
  int found = -1;
  if (by_lasting && by_shown)
    found = find([&](const PortInfo& p) {
      return p.lasting == identity.lasting && p.name == identity.shown;
    });
  if (found < 0 && by_lasting)
    found = find([&](const PortInfo& p) { return p.lasting == identity.lasting; });
  const bool placed = NamesAPlace(identity.lasting);
  if (found < 0 && by_shown)
    found = find([&](const PortInfo& p) {
      return p.name == identity.shown && !(placed && NamesAPlace(p.lasting));
    });
  return found;
}

ChosenPort ChosenPort::Saved(const SavedPort& saved) {
  ChosenPort choice;
  choice.chosen_ = saved.position >= 0 || saved.identity.Known();
  choice.saved_ = saved;
  return choice;
}

ChosenPort ChosenPort::AtRow(Direction direction, const std::vector<PortInfo>& listed, int row) {
  const int id = PortOfRow(direction, row);
  // Output row 0 gives id -1, our own entry, and must pass: the cast keeps the comparison signed,
  // or -1 would count as past the end.
  if (row < 0 || id >= static_cast<int>(listed.size())) return {};
  ChosenPort choice;
  choice.chosen_ = true;
  choice.saved_.position = row;
  if (id >= 0) {
    const PortInfo& port = listed[static_cast<std::size_t>(id)];
    choice.saved_.identity = {port.lasting, port.name};
  }
  return choice;
}

int ChosenPort::Resolve(Direction direction, const std::vector<PortInfo>& listed) {
  if (!chosen_) return -1;
  if (!saved_.identity.Known()) {
    // By position: the port there now, once the list is that long.
    ChosenPort there = AtRow(direction, listed, saved_.position);
    // The position is kept for a longer listing.
    if (!there.Chosen()) return -1;
    *this = std::move(there);
    return saved_.position;
  }
  // An output found at id 2 stands at row 3.
  const int id = FindListed(listed, saved_.identity);
  if (id < 0) return -1;  // away: the choice stays
  *this = AtRow(direction, listed, RowOfPort(direction, id));
  return saved_.position;
}

bool ChosenPort::SameAs(const ChosenPort& other) const {
  if (chosen_ != other.chosen_) return false;
  if (!chosen_) return true;
  const PortIdentity& mine = saved_.identity;
  // Positions count only when neither choice has names.
  if (mine.Known() || other.saved_.identity.Known()) return mine == other.saved_.identity;
  return saved_.position == other.saved_.position;
}

SavedPort ChosenPort::Kept() const {
  if (!chosen_) return {-1, {}};
  return saved_;
}

}  // namespace varnok
