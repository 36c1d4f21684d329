#pragma once
// The program's pictures, drawn from the SVG masters in resources/: the window icon, the
// About box picture and the Start button picture with its disabled form.

#include <QIcon>
#include <QPixmap>

namespace varnok {

// The program icon with its 16, 24 and 32 pixel images.
QIcon ProgramIcon();

// The program's picture at one square size (the About box shows it at 79 x 79).
QPixmap ProgramPicture(int size);

// The 18 x 18 Start picture: the enabled form as QIcon::Normal, the disabled as QIcon::Disabled.
QIcon StartPicture();
inline constexpr int kStartPictureSize = 18;

}  // namespace varnok
