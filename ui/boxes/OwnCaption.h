#pragma once
// Where Qt draws the window frames itself (on a Wayland compositor that leaves them to the
// program: weston, GNOME), its frame gives every window minimise and maximise buttons and centres
// the caption between the icon and those buttons, so on a narrow box the caption is cut ("Erro")
// and a modal box can be minimised out of sight while it blocks the main window. The program's
// boxes bring a caption bar of their own there instead: the whole caption, a close button, a drag
// on the bar moves the box, and nothing minimises it. Elsewhere the window manager's frame stays.

class QDialog;

namespace varnok {

// Whether Qt draws the frames of this program's windows: on Wayland, a shown window has
// margins that only Qt's own frame gives.
bool QtDrawsFrames();

// Before the box is first shown: its own caption bar where QtDrawsFrames, else nothing.
void GiveOwnCaption(QDialog& box);

// The caption bar on any platform (what GiveOwnCaption adds): the box goes frameless and grows
// by the bar's height, its contents move down below the bar.
void AddCaptionBar(QDialog& box);

}  // namespace varnok
