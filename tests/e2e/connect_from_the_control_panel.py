#!/usr/bin/python3
"""The built corvelo against corvelo-operator, driven through its accessibility tree as a user
would: Connect on the control panel starts the proxy core and points the desktop at it, a
request through the desktop's proxy address reaches an origin through the operator's relay,
and Disconnect stops the core and resets the desktop's proxy setting.

Everything lives in a temporary home: GSettings on a keyfile there, a recording dconf."""
import re
import sys
import urllib.request

from e2e_support import App, Desktop, children_named, english_text, wait_for

BIN_DIR, OPERATOR, SOURCE_DIR = sys.argv[1:4]


def main():
    desktop = Desktop(OPERATOR)
    app = None
    try:
        ip_echo = desktop.deployment["ipEchoUrl"]
        app = App(desktop, BIN_DIR)
        wait_for(lambda: "corvelsrvlists" in desktop.settings(), 60, "the remote configuration's server list")

        def text(key):
            return english_text(SOURCE_DIR, key)

        # The control panel reads the current server when it opens, which may have been before
        # the sync: go to another page and back, as a user would, to open it anew.
        app.press(text("home.file_crusher"), "the shredder's sidebar button")
        app.press(text("home.network_acceleration"), "the acceleration page's sidebar button")
        app.press(text("controlpanelpage.Tap_to_connect"), "the control panel's Connect button")

        def mode():
            return desktop.gsettings("org.gnome.system.proxy", "mode")

        wait_for(lambda: mode() in ("'manual'", "'auto'"), 30, "the desktop pointed at the proxy core")
        if mode() == "'manual'":
            host = desktop.gsettings("org.gnome.system.proxy.http", "host").strip("'")
            port = desktop.gsettings("org.gnome.system.proxy.http", "port")
        else:
            # As a browser does: the PAC file the desktop names says where the proxy listens.
            pac_url = desktop.gsettings("org.gnome.system.proxy", "autoconfig-url").strip("'")
            pac = urllib.request.build_opener(urllib.request.ProxyHandler({})).open(pac_url, timeout=10).read().decode()
            found = re.search(r"PROXY ([0-9.]+):([0-9]+)", pac)
            assert found, "the PAC file names a proxy: " + pac[:500]
            host, port = found.group(1), found.group(2)
        assert children_named(app.pid, "corveln"), "a proxy core runs"
        proxy = urllib.request.ProxyHandler({"http": "http://%s:%s" % (host, port)})
        body = urllib.request.build_opener(proxy).open(ip_echo, timeout=10).read().decode()
        assert "127.0.101.1" in body, "the origin saw the relay's address, not ours: " + body

        app.press(text("controlpanelpage.Tap_to_disconnect"), "the control panel's Disconnect button")
        wait_for(lambda: mode() == "'none'", 30, "the desktop's proxy setting reset")
        wait_for(lambda: not children_named(app.pid, "corveln"), 10, "the proxy core gone")
        print("connected through %s:%s, the origin saw %s; disconnected" % (host, port, body.strip()))
    except BaseException:
        desktop.show_logs()
        raise
    finally:
        if app is not None:
            app.stop()
        desktop.close()


if __name__ == "__main__":
    main()
