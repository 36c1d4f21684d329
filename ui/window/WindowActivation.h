#pragma once
// The activation token a later start or a launcher passes on, for the window manager's focus
// rules: a window raised by another process than the one the user clicked is refused focus by
// many window managers unless it shows the launcher's token. On X11 it is a startup id whose
// "_TIME" part is the time of the user's click, sent here with the window's activation request.
// On Wayland it is an xdg-activation token, which Qt's public interface takes only from the
// environment (XDG_ACTIVATION_TOKEN, read and unset as the window next asks to be activated): it
// is set there on the GUI thread for that one request and taken out again right after, so it is
// in the environment only while the GUI thread itself brings the window up. No other thread of
// the program reads the environment after start-up (engine/THREADS.md).

#include <QString>

class QWidget;

namespace varnok {

// Runs before the window is brought up with the token that came with the request (may be empty).
void UseActivationToken(const QString& token);

// After the window was brought up: on X11, the activation request again with the click's time;
// on Wayland, a token Qt did not take is taken out of the environment.
void ActivateWithToken(QWidget& window, const QString& token);

}  // namespace varnok
