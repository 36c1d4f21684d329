#pragma once
// What the main window keeps to itself, for the tests: its controls, its session and helpers.

#include "MainUnit.h"

namespace varnok::test {

inline Ui::TForm1& Controls(TForm1& form) { return TForm1TestAccess::Controls(form); }
inline ThruSession& Session(TForm1& form) { return TForm1TestAccess::Session(form); }
inline TrayResidence& Tray(TForm1& form) { return TForm1TestAccess::Tray(form); }
inline ActivityLights& Activity(TForm1& form) { return TForm1TestAccess::Activity(form); }
inline HintTracker& Hints(TForm1& form) { return TForm1TestAccess::Hints(form); }
inline const std::filesystem::path& SettingsPath(const TForm1& form) {
  return TForm1TestAccess::SettingsPath(form);
}

}  // namespace varnok::test
