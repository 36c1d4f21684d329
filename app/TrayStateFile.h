#pragma once
// For the desktop and program tests only: the tray icon's tooltip, whether it is up, the protocol
// it is on and its look, written to a file at each change, as "tooltip=...", "tray=up|down",
// "protocol=xembed|sni|none" and "look=program|stopped|activity|waiting" lines (the look also
// while the icon is down: waiting says the thru waits for its ports to start by itself). X11
// gives no way to read a tray icon's tooltip text from outside. main() sets it up when
// VARNOK_TEST_STATE_FILE names a file.

#include <QString>

#include "TrayResidence.h"

namespace varnok {

// Writes `state` to the file at `path`, replacing what it held.
void WriteTrayState(const QString& path, const TrayState& state);

}  // namespace varnok
