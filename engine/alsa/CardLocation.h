#pragma once
// Where a sound card sits: the name of its device on its bus, as sysfs gives it ("1-2:1.0" for a
// USB interface on bus 1, port 2; "0000:00:1f.3" for a PCI function). The same device in the same
// socket has the same location after a replug or a reboot, whatever number the kernel gives the
// card; two identical devices in two sockets have two.

#include <filesystem>
#include <string>

namespace varnok {

// Empty where sysfs says nothing: no such card, no sysfs, a device without a bus. Never throws.
std::string CardLocation(int card, const std::filesystem::path& cards = "/sys/class/sound");

}  // namespace varnok
