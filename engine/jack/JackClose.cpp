#include "JackClose.h"

#include "PipeWireVersion.h"

namespace varnok {

void CloseJackClient(jack_client_t* client, std::initializer_list<jack_port_t*> ports,
                     bool deactivate_on_jackd) {
  if (!client) return;
  if (pipewire::LibjackIsPipeWire()) {
    // Deactivation stops the client's data thread, so that each unregistration below invalidates
    // its port at once on this thread; the port's buffers are then freed on the client's loop
    // thread, which does all it was given before jack_client_close lets the connection go.
    jack_deactivate(client);
    for (jack_port_t* port : ports)
      if (port) jack_port_unregister(client, port);
  } else if (deactivate_on_jackd) {
    jack_deactivate(client);
  }
  jack_client_close(client);
}

}  // namespace varnok
