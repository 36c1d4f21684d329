#pragma once
// The program's pictures, drawn from the SVG masters in resources/: the window icon, the
// About box picture, the Start button picture with its disabled form, and the tray icon's
// looks.

#include <QIcon>
#include <QPixmap>
#include <array>

#include "IconLooks.h"

namespace varnok {

// The program icon with its 16, 24 and 32 pixel images.
QIcon ProgramIcon();

// The program's picture at one square size (the About box shows it at 79 x 79).
QPixmap ProgramPicture(int size);

// The 18 x 18 Start picture: the enabled form as QIcon::Normal, the disabled as QIcon::Disabled.
QIcon StartPicture();
inline constexpr int kStartPictureSize = 18;

// The sizes of the hicolor icon theme that the program's icons are installed at.
inline constexpr std::array<int, 6> kHicolorSizes = {16, 24, 32, 48, 64, 128};

// The program icon in one of its looks, with an image at each hicolor size: what the tray
// shows (stopped, running, a flash of activity). Made once per look.
const QIcon& TrayIcon(IconLook look);

}  // namespace varnok
