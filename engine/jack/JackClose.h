#pragma once
// Closing a JACK client whose server may have died, told or not yet told.
//
// PipeWire's libjack from 1.3.81 on (Debian 13 has 1.4) frees a client's own ports at the end of
// jack_client_close, after pw_core_disconnect has destroyed the pool of shared memory that their
// buffers were mapped from, and every mapping with it. A port that still holds buffers (one that
// was connected when the daemon died, so that nobody took them back) is unmapped a second time:
// freed memory is freed again, and the heap is corrupt from then on. 0.3.65 (Debian 12) frees no
// port there. A port unregistered once its client is deactivated is freed, buffers and all,
// before jack_client_close lets the connection go, which then finds nothing of it left. jackd's
// libjack needs none of that.

#include <jack/jack.h>

#include <initializer_list>

namespace varnok {

// Closes `client`, whose own ports are `ports` (null ones are skipped). On jackd's libjack the
// client is deactivated first only while its server is there (`server_there`); PipeWire's always
// is. What fails is noted (Diagnostics.h) while the server is there: after its loss every one of
// these calls fails, and the loss is what to say.
void CloseJackClient(jack_client_t* client, std::initializer_list<jack_port_t*> ports,
                     bool server_there);

}  // namespace varnok
