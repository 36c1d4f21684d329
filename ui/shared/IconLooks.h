#pragma once
// The looks of the program icon. The SVG master draws the signal, the thru line and the arrow,
// in one orange with a darker edge; the other looks draw the same picture with the signal in
// other colours: greyed while the thru is stopped, green for a flash of activity, blue while it
// waits for its ports to start by itself. Used by the
// program for its tray icon and by render-icon for the installed PNGs, so both show the same.

#include <QByteArray>
#include <array>
#include <optional>
#include <string_view>

namespace varnok {

enum class IconLook { kProgram, kStopped, kActivity, kWaiting };

struct IconLookColours {
  IconLook look;
  std::string_view name;  // as render-icon takes it, and the installed file's suffix
  const char* signal;
  const char* edge;
};

inline constexpr std::array<IconLookColours, 4> kIconLooks = {{
    {IconLook::kProgram, "program", "#ffb020", "#a8650a"},  // the master's own colours
    {IconLook::kStopped, "stopped", "#a7adb5", "#5f656d"},
    {IconLook::kActivity, "activity", "#5cd65c", "#0f5a0f"},
    {IconLook::kWaiting, "waiting", "#4a9be8", "#1c4f86"},  // stopped, to start by itself
}};

// The master's text with the signal drawn in the colours of `look`.
inline QByteArray IconInLook(QByteArray master, IconLook look) {
  const IconLookColours& from = kIconLooks[0];
  for (const IconLookColours& to : kIconLooks)
    if (to.look == look && look != from.look) {
      master.replace(from.signal, to.signal);
      master.replace(from.edge, to.edge);
    }
  return master;
}

inline std::optional<IconLook> IconLookNamed(std::string_view name) {
  for (const IconLookColours& c : kIconLooks)
    if (c.name == name) return c.look;
  return std::nullopt;
}

}  // namespace varnok
