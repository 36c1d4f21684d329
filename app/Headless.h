#pragma once
// The thru without a desktop (--headless), for a MIDI box: no display, no window, no tray, on
// the very session the window runs. It relays from the ports setup.ini names to each other with
// its 24 filter boxes from the moment both are there, whatever setup.ini says of the running
// state, and follows them as the window does: it waits for them by name, connects them again
// after a replug, and comes back when the MIDI server does. It says what it does on stderr
// (HeadlessReport). SIGHUP reads setup.ini again and applies what changed; SIGTERM and SIGINT
// end it with status 0 once what it sounded is released. It never writes setup.ini: the window
// is the file's editor.

#include "SettingsLocation.h"
#include "SystemTable.h"

namespace varnok {

// Runs until a signal ends it; the exit status. `settings` names a file that can be read.
int RunHeadless(int& argc, char** argv, const SettingsLocation& settings,
                const SystemTable& systems);

}  // namespace varnok
