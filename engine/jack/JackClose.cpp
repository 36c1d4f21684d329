#include "JackClose.h"

#include <string>

#include "Diagnostics.h"
#include "PipeWireVersion.h"

namespace varnok {

void CloseJackClient(jack_client_t* client, std::initializer_list<jack_port_t*> ports,
                     bool server_there) {
  if (!client) return;
  const auto said = [server_there](int rc, const std::string& what) {
    if (rc != 0 && server_there)
      NoteFailure("JACK: " + what + " (error " + std::to_string(rc) + ")");
  };
  if (pipewire::LibjackIsPipeWire()) {
    // Deactivation stops the client's data thread, so that each unregistration below invalidates
    // its port at once on this thread; the port's buffers are then freed on the client's loop
    // thread, which does all it was given before jack_client_close lets the connection go.
    said(jack_deactivate(client), "the client could not be deactivated before its close");
    for (jack_port_t* port : ports) {
      if (!port) continue;
      const std::string name = jack_port_name(port);
      said(jack_port_unregister(client, port), "our port " + name + " could not be unregistered");
    }
  } else if (server_there) {
    said(jack_deactivate(client), "the client could not be deactivated before its close");
  }
  said(jack_client_close(client), "the client did not close cleanly");
}

}  // namespace varnok
