#pragma once
// The activation token a later start or a launcher passes on, for the window manager's focus
// rules: a window raised by another process than the one the user clicked is refused focus by
// many window managers unless it shows the launcher's token. On Wayland it is an xdg-activation
// token, which Qt takes from XDG_ACTIVATION_TOKEN as the window next asks to be activated; on X11
// a startup id whose "_TIME" part is the time of the user's click, sent with the window's
// activation request.

#include <QString>

class QWidget;

namespace varnok {

// Runs before the window is brought up with the token that came with the request (may be empty).
void UseActivationToken(QWidget& window, const QString& token);

// After the window was brought up: on X11, the activation request again with the click's time.
void ActivateWithToken(QWidget& window, const QString& token);

}  // namespace varnok
