#!/usr/bin/python3
"""The built corvelo against corvelo-operator, driven through its accessibility tree as a user
would: Connect on the control panel starts the proxy core and points the desktop at it, a
request through the desktop's proxy address reaches an origin through the operator's relay,
and Disconnect stops the core and resets the desktop's proxy setting.

Everything lives in a temporary home: GSettings on a keyfile there, a recording dconf."""
import glob
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

BIN_DIR, OPERATOR, SOURCE_DIR = sys.argv[1:4]


def wait_for(condition, seconds, what):
    deadline = time.time() + seconds
    while time.time() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def english_text(key):
    """A text of the en_US locale, merged from the main file and the areas' fragments."""
    merged = {}

    def merge(into, more):
        for k, v in more.items():
            if isinstance(v, dict):
                merge(into.setdefault(k, {}), v)
            else:
                into[k] = v

    locales = os.path.join(SOURCE_DIR, "assets", "locales")
    for path in [os.path.join(locales, "en_US.json")] + sorted(glob.glob(os.path.join(locales, "*", "en_US.json"))):
        with open(path, encoding="utf-8") as f:
            merge(merged, json.load(f))
    node = merged
    for part in key.split("."):
        node = node[part]
    return node


def find_accessible(root, role, name):
    """Depth first through the tree: the first showing accessible of that role and name."""
    stack = [root]
    while stack:
        node = stack.pop()
        try:
            if node.get_role() == role and node.get_name() == name and \
                    node.get_state_set().contains(Atspi.StateType.SHOWING):
                return node
            stack.extend(node.get_child_at_index(i) for i in range(node.get_child_count() - 1, -1, -1))
        except gi.repository.GLib.Error:
            continue  # a widget that went away meanwhile
    return None


def application_of(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def children_named(parent_pid, name):
    found = []
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as f:
                text = f.read()
        except OSError:
            continue
        command = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 2:].split()
        if command == name and int(fields[1]) == parent_pid and fields[0] not in "ZX":
            found.append(int(stat.split("/")[2]))
    return found


def main():
    home = tempfile.mkdtemp(prefix="corvelo-e2e-")
    env = dict(os.environ)
    for k in ("NO_AT_BRIDGE", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        env.pop(k, None)
    runtime = os.path.join(home, "run")
    os.makedirs(runtime, mode=0o700)
    tools = os.path.join(home, "tools")
    os.makedirs(tools)
    with open(os.path.join(tools, "dconf"), "w") as f:
        f.write("#!/bin/sh\necho \"dconf $*\" >> '%s/dconf.log'\n" % home)
    os.chmod(os.path.join(tools, "dconf"), 0o700)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_RUNTIME_DIR": runtime,
        "GSETTINGS_BACKEND": "keyfile",
        "XDG_CURRENT_DESKTOP": "GNOME",
        "GTK_MODULES": "gail:atk-bridge",
        "LANG": "C.UTF-8",
        "PATH": tools + ":" + env.get("PATH", "/usr/bin:/bin"),
    })

    def gsettings(schema, key):
        return subprocess.run(["/usr/bin/gsettings", "get", schema, key], env=env,
                              capture_output=True, text=True).stdout.strip()

    deployment = os.path.join(home, "deployment.json")
    operator_log = open(os.path.join(home, "operator.out"), "w")
    operator = subprocess.Popen([OPERATOR, "--deployment", deployment], stdout=operator_log,
                                stderr=subprocess.STDOUT, env=env)
    app = None
    app_log = os.path.join(home, "corvelo.out")
    try:
        wait_for(lambda: os.path.exists(deployment), 15, "the operator's deployment file")
        with open(deployment) as f:
            ip_echo = json.load(f)["ipEchoUrl"]
        env["CORVELO_DEPLOYMENT"] = deployment
        app = subprocess.Popen([os.path.join(BIN_DIR, "corvelo")], env=env,
                               stdout=open(app_log, "w"), stderr=subprocess.STDOUT)
        settings = os.path.join(home, ".local", "share", "com.corvelo.corvelo", "settings.json")

        def synced():
            try:
                with open(settings) as f:
                    return "corvelsrvlists" in f.read()
            except OSError:
                return False

        wait_for(synced, 60, "the remote configuration's server list")
        accessible = wait_for(lambda: application_of(app.pid), 30, "corvelo on the accessibility bus")

        # The control panel reads the current server when it opens, which may have been before
        # the sync: go to another page and back, as a user would, to open it anew.
        def press(name, what):
            button = wait_for(lambda: find_accessible(accessible, Atspi.Role.PUSH_BUTTON, name), 30, what)
            Atspi.Action.do_action(button, 0)

        press(english_text("home.file_crusher"), "the shredder's sidebar button")
        press(english_text("home.network_acceleration"), "the acceleration page's sidebar button")

        press(english_text("controlpanelpage.Tap_to_connect"), "the control panel's Connect button")

        mode = wait_for(lambda: gsettings("org.gnome.system.proxy", "mode") in ("'manual'", "'auto'")
                        and gsettings("org.gnome.system.proxy", "mode"), 30,
                        "the desktop pointed at the proxy core")
        if mode == "'manual'":
            host = gsettings("org.gnome.system.proxy.http", "host").strip("'")
            port = gsettings("org.gnome.system.proxy.http", "port")
        else:
            # As a browser does: the PAC file the desktop names says where the proxy listens.
            pac_url = gsettings("org.gnome.system.proxy", "autoconfig-url").strip("'")
            pac = urllib.request.build_opener(urllib.request.ProxyHandler({})).open(pac_url, timeout=10).read().decode()
            found = re.search(r"PROXY ([0-9.]+):([0-9]+)", pac)
            assert found, "the PAC file names a proxy: " + pac[:500]
            host, port = found.group(1), found.group(2)
        assert children_named(app.pid, "corveln"), "a proxy core runs"
        proxy = urllib.request.ProxyHandler({"http": "http://%s:%s" % (host, port)})
        body = urllib.request.build_opener(proxy).open(ip_echo, timeout=10).read().decode()
        assert "127.0.101.1" in body, "the origin saw the relay's address, not ours: " + body

        press(english_text("controlpanelpage.Tap_to_disconnect"), "the control panel's Disconnect button")
        wait_for(lambda: gsettings("org.gnome.system.proxy", "mode") == "'none'", 30,
                 "the desktop's proxy setting reset")
        wait_for(lambda: not children_named(app.pid, "corveln"), 10, "the proxy core gone")
        print("connected through %s:%s, the origin saw %s; disconnected" % (host, port, body.strip()))
    except BaseException:
        for path in (app_log, os.path.join(home, "operator.out")):
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    sys.stderr.write("---- %s\n%s\n" % (path, f.read()[-6000:]))
        raise
    finally:
        if app is not None:
            app.send_signal(signal.SIGTERM)
            try:
                app.wait(15)
            except subprocess.TimeoutExpired:
                app.kill()
        operator.send_signal(signal.SIGTERM)
        operator.wait(15)
        subprocess.run(["rm", "-rf", home])


if __name__ == "__main__":
    main()
