#pragma once
// For the desktop tests only: the tray icon's tooltip, whether it is up and the protocol it is
// on, written to a file at each change, as "tooltip=...", "tray=up|down" and
// "protocol=xembed|sni|none" lines. X11 gives no way to read a tray icon's tooltip text from
// outside. main() sets it up when VARNOK_TEST_STATE_FILE names a file.

#include <QString>

namespace varnok {

class TrayResidence;

// Writes the state now and after every change, for as long as the tray lives.
void WriteTrayStateTo(const QString& path, TrayResidence& tray);

}  // namespace varnok
