#!/usr/bin/python3
"""A StatusNotifierItem desktop of the tests' own, on the session bus that
DBUS_SESSION_BUS_ADDRESS names (a private dbus-daemon), and the commands that look at and drive
the program's item from outside, as a panel does.

  sni_desktop.py watcher [--no-host] [--late-first-answer SECONDS]
                                      org.kde.StatusNotifierWatcher with one host, as a panel's
                                      tray (KDE Plasma, XFCE, GNOME's AppIndicator extension)
                                      runs it; logs each item it shows, with its title. Runs
                                      until SIGTERM. With --late-first-answer, the first
                                      question whether a host is registered is answered that
                                      late, as by a panel still starting on a loaded machine.
  sni_desktop.py items                the registered items, one a line
  sni_desktop.py prop NAME            a property of the one item: Title, Id, Status, ToolTip
                                      (its title text), Menu
  sni_desktop.py activate             a left click, as the host sends it: Activate(x, y)
  sni_desktop.py menu                 the labels of the item's menu (com.canonical.dbusmenu)
  sni_desktop.py click LABEL          chooses the menu item with that label (mnemonics dropped)
  sni_desktop.py launch ID [TOKEN]    a launcher's start of a DBusActivatable entry: Activate of
                                      org.freedesktop.Application on the id, which the bus
                                      starts when nobody has it, with TOKEN as the startup id
  sni_desktop.py serial               the serial of this command's own connection: the bus
                                      numbers connections in order, so two serials tell how
                                      many connections were made between them

A command that cannot do what it says exits with status 1 and says why on stderr.
"""

import os
import signal
import sys

import dbus
import dbus.service

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"


INTROSPECTION = """<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get">
      <arg name="interface" type="s" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="GetAll">
      <arg name="interface" type="s" direction="in"/>
      <arg name="values" type="a{sv}" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg name="xml" type="s" direction="out"/></method>
  </interface>
</node>
"""


def fail(text):
    print(text, file=sys.stderr)
    sys.exit(1)


# ---- the desktop's side ----


class Watcher(dbus.service.Object):
    def __init__(self, bus, with_host, late_first_answer):
        super().__init__(bus, WATCHER_PATH)
        self.bus = bus
        self.late_first_answer = late_first_answer  # seconds, or None
        self.items = []  # "service" or "service/path", as registered
        self.hosts = []
        bus.add_signal_receiver(
            self.owner_changed,
            signal_name="NameOwnerChanged",
            dbus_interface="org.freedesktop.DBus",
            bus_name="org.freedesktop.DBus",
            path="/org/freedesktop/DBus",
        )
        if with_host:
            host = "org.kde.StatusNotifierHost-%d" % os.getpid()
            bus.request_name(host)
            self.hosts.append(host)

    # The watcher interface.
    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # Some items give their object path and leave the service to the sender's name.
        key = sender + service if service.startswith("/") else service
        if key not in self.items:
            self.items.append(key)
            self.StatusNotifierItemRegistered(key)
            self.show_item(key)

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierHost(self, service, sender=None):
        if service not in self.hosts:
            self.hosts.append(service)
            self.StatusNotifierHostRegistered()

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostUnregistered(self):
        pass

    def properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(bool(self.hosts)),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v", async_callbacks=("reply", "error"))
    def Get(self, interface, name, reply, error):
        if interface != WATCHER or name not in self.properties():
            error(dbus.exceptions.DBusException(
                "no property %s.%s" % (interface, name),
                name="org.freedesktop.DBus.Error.UnknownProperty",
            ))
        elif name == "IsStatusNotifierHostRegistered" and self.late_first_answer is not None:
            from gi.repository import GLib

            delay, self.late_first_answer = self.late_first_answer, None
            log("answering the host question in %g s" % delay)

            def answer():
                reply(self.properties()[name])
                return False  # once

            GLib.timeout_add(int(delay * 1000), answer)
        else:
            reply(self.properties()[name])

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties() if interface == WATCHER else {}

    # Qt reads the host property through an interface built from this description, so the
    # properties must be in it (dbus-python describes methods and signals only).
    @dbus.service.method("org.freedesktop.DBus.Introspectable", out_signature="s")
    def Introspect(self):
        return INTROSPECTION

    def owner_changed(self, name, old, new):
        if new:
            return
        for key in [k for k in self.items if k == name or k.startswith(name + "/")]:
            self.items.remove(key)
            self.StatusNotifierItemUnregistered(key)
            log("gone %s" % key)
        if name in self.hosts:
            self.hosts.remove(name)
            self.StatusNotifierHostUnregistered()

    # The host's side: shows the item, which reads its title as a panel does.
    def show_item(self, key):
        service, path = split_item(key)
        proxy = self.bus.get_object(service, path, introspect=False)
        proxy.Get(
            ITEM,
            "Title",
            dbus_interface=PROPS,
            reply_handler=lambda title: log("item %s title=%s" % (key, title)),
            error_handler=lambda error: log("item %s unreadable: %s" % (key, error)),
        )


def log(text):
    print(text, flush=True)


def serve(with_host, late_first_answer):
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus, with_host, late_first_answer)
    # Taken last: whoever sees the name appear finds the host registered already.
    if bus.request_name(WATCHER, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        fail("another StatusNotifierWatcher owns the name")
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    log("watcher up, host %s" % ("registered" if with_host else "none"))
    loop.run()
    del watcher


# ---- the commands ----


def split_item(key):
    slash = key.find("/")
    return (key, "/StatusNotifierItem") if slash < 0 else (key[:slash], key[slash:])


def registered_items(bus):
    try:
        watcher = bus.get_object(WATCHER, WATCHER_PATH, introspect=False)
        return [str(i) for i in watcher.Get(WATCHER, "RegisteredStatusNotifierItems", dbus_interface=PROPS)]
    except dbus.exceptions.DBusException as error:
        fail("no watcher: %s" % error.get_dbus_message())


def the_item(bus):
    items = registered_items(bus)
    if len(items) != 1:
        fail("not one item registered: %s" % items)
    service, path = split_item(items[0])
    return bus.get_object(service, path, introspect=False)


def item_property(bus, name):
    value = the_item(bus).Get(ITEM, name, dbus_interface=PROPS)
    if name == "ToolTip":  # (icon name, icon pixmaps, title, text)
        return str(value[2])
    return str(value)


def menu_items(bus):
    item = the_item(bus)
    menu = bus.get_object(item.bus_name, item.Get(ITEM, "Menu", dbus_interface=PROPS), introspect=False)
    menu.AboutToShow(dbus.Int32(0), dbus_interface=MENU)
    _, (_, _, children) = menu.GetLayout(dbus.Int32(0), dbus.Int32(-1), dbus.Array([], signature="s"), dbus_interface=MENU)
    entries = []
    for child in children:
        ident, props, _ = child
        if props.get("type") == "separator" or not props.get("visible", True):
            continue
        label = str(props.get("label", "")).replace("_", "").replace("&", "")
        entries.append((int(ident), label, bool(props.get("enabled", True))))
    return menu, entries


def main(argv):
    if len(argv) < 2:
        fail(__doc__)
    command = argv[1]
    if command == "watcher":
        options = argv[2:]
        late = None
        if "--late-first-answer" in options:
            at = options.index("--late-first-answer")
            if at + 1 >= len(options):
                fail(__doc__)
            late = float(options[at + 1])
        serve(with_host="--no-host" not in options, late_first_answer=late)
        return
    bus = dbus.SessionBus()
    if command == "items":
        for item in registered_items(bus):
            print(item)
    elif command == "prop" and len(argv) == 3:
        print(item_property(bus, argv[2]))
    elif command == "activate":
        the_item(bus).Activate(dbus.Int32(0), dbus.Int32(0), dbus_interface=ITEM)
    elif command == "menu":
        for _, label, enabled in menu_items(bus)[1]:
            print(label if enabled else label + " (disabled)")
    elif command == "click" and len(argv) == 3:
        menu, entries = menu_items(bus)
        chosen = [ident for ident, label, enabled in entries if label == argv[2] and enabled]
        if not chosen:
            fail("no item %r in the menu: %s" % (argv[2], [e[1] for e in entries]))
        menu.Event(dbus.Int32(chosen[0]), "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0), dbus_interface=MENU)
    elif command == "launch" and len(argv) in (3, 4):
        ident = argv[2]
        app = bus.get_object(ident, "/" + ident.replace(".", "/"))
        data = dbus.Dictionary({}, signature="sv")
        if len(argv) == 4:
            data["desktop-startup-id"] = argv[3]
        app.Activate(data, dbus_interface="org.freedesktop.Application")
    elif command == "serial":
        print(bus.get_unique_name().rsplit(".", 1)[1])
    else:
        fail(__doc__)


if __name__ == "__main__":
    try:
        main(sys.argv)
    except dbus.exceptions.DBusException as error:
        fail("D-Bus: %s: %s" % (error.get_dbus_name(), error.get_dbus_message()))
