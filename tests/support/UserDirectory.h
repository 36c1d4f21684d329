#pragma once
// A directory of the user's own for what the test programs of a run share beyond each one's
// life: the locks that hand out the test JACK servers' names, and those servers' logs. It is
// $XDG_RUNTIME_DIR/varnok-tests where that variable is set, else varnok-tests-UID in the
// temporary directory ($TMPDIR, else /tmp), and it is used only while it is the user's own and
// closed to everyone else (mode 0700), as the program checks its runtime directory: so a run
// as root and a run as another user on the same machine never meet in it, in either order.
//
// In a user namespace where the test program is root (scripts/private-shm for a user who is
// not), the UID is the user's outside it: the files the program makes there are that user's.

#include <sys/types.h>

#include <string>

namespace varnok::test {

// The directory, made where missing; empty, with the reason in `failure`, where it cannot be
// made or is not the user's own.
std::string UserTestDirectory(std::string& failure);

// The effective user's number outside every user namespace this process is in (as
// /proc/self/uid_map maps it); geteuid() where there is no map.
uid_t UidOutsideNamespaces();

}  // namespace varnok::test
