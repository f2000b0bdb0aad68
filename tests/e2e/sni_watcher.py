#!/usr/bin/python3
"""A StatusNotifier watcher on the session bus that no host ever joins
(unless --host names one): notifier items register with it, and nothing
shows them. Prints "ready" once it owns its name, then "item NAME" for each
item that registers; "host" on its standard input adds a host (with its
signal), "nohost" takes it away again.
"""
import sys
import threading

from gi.repository import Gio, GLib

INTERFACE = """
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
</node>
"""
PATH = "/StatusNotifierWatcher"
NAME = "org.kde.StatusNotifierWatcher"


class Watcher:
    def __init__(self, host):
        self.items = []
        self.host = host
        self.connection = None

    def call(self, connection, sender, path, interface, method, args, invocation):
        if method == "RegisterStatusNotifierItem":
            service = args.unpack()[0]
            # An item may give its object path only; its bus name is then the sender's.
            name = sender + service if service.startswith("/") else service
            self.items.append(name)
            print("item", name, flush=True)
            connection.emit_signal(None, PATH, NAME, "StatusNotifierItemRegistered", GLib.Variant("(s)", (name,)))
        invocation.return_value(None)

    def get(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", self.items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", self.host)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def set_host(self, host):
        self.host = host
        signal = "StatusNotifierHostRegistered" if host else "StatusNotifierHostUnregistered"
        changed = GLib.Variant("(sa{sv}as)", (NAME, {"IsStatusNotifierHostRegistered": GLib.Variant("b", host)}, []))
        self.connection.emit_signal(None, PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged", changed)
        self.connection.emit_signal(None, PATH, NAME, signal, None)
        print("host" if host else "nohost", flush=True)


def main():
    watcher = Watcher("--host" in sys.argv)
    loop = GLib.MainLoop()
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]

    def acquired(connection, name):
        print("ready", flush=True)

    def bus(connection, name):
        watcher.connection = connection
        connection.register_object(PATH, info, watcher.call, watcher.get, None)

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, bus, acquired,
                     lambda *_: loop.quit())

    def commands():
        for line in sys.stdin:
            word = line.strip()
            if word in ("host", "nohost"):
                GLib.idle_add(watcher.set_host, word == "host")
        GLib.idle_add(loop.quit)
    threading.Thread(target=commands, daemon=True).start()
    loop.run()


if __name__ == "__main__":
    main()
