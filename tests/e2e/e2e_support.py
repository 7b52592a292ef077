"""What the end-to-end tests share: a throw-away desktop (a temporary home with GSettings on a
keyfile there and a recording dconf) with corvelo-operator running, the built corvelo started in
it, and its accessibility tree (AT-SPI) to drive it as a user would."""
import glob
import json
import os
import random
import signal
import socket
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def wait_for(condition, seconds, what):
    deadline = time.time() + seconds
    while time.time() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def english_text(source_dir, key):
    """A text of the en_US locale, merged from the main file and the areas' fragments."""
    merged = {}

    def merge(into, more):
        for k, v in more.items():
            if isinstance(v, dict):
                merge(into.setdefault(k, {}), v)
            else:
                into[k] = v

    locales = os.path.join(source_dir, "assets", "locales")
    for path in [os.path.join(locales, "en_US.json")] + sorted(glob.glob(os.path.join(locales, "*", "en_US.json"))):
        with open(path, encoding="utf-8") as f:
            merge(merged, json.load(f))
    node = merged
    for part in key.split("."):
        node = node[part]
    return node


SHOWING = (Atspi.StateType.SHOWING,)


def find_accessible(root, role, name=None, states=SHOWING):
    """Depth first through the tree: the first accessible of that role (and name) in those states."""
    stack = [root]
    while stack:
        node = stack.pop()
        try:
            if node.get_role() == role and (name is None or node.get_name() == name) and \
                    all(node.get_state_set().contains(state) for state in states):
                return node
            stack.extend(node.get_child_at_index(i) for i in range(node.get_child_count() - 1, -1, -1))
        except gi.repository.GLib.Error:
            continue  # a widget that went away meanwhile
    return None


def count_accessible(root, role, name):
    """How many showing accessibles of that role and name the tree holds."""
    count, stack = 0, [root]
    while stack:
        node = stack.pop()
        try:
            if node.get_role() == role and node.get_name() == name and \
                    node.get_state_set().contains(Atspi.StateType.SHOWING):
                count += 1
            stack.extend(node.get_child_at_index(i) for i in range(node.get_child_count()))
        except gi.repository.GLib.Error:
            continue
    return count


def application_of(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        try:
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == pid:
                return app
        except gi.repository.GLib.Error:
            continue  # an application that ended meanwhile (AT-SPI: "Process is defunct")
    return None


def free_port():
    """A loopback port nothing listens on now, for the app's proxy to take. Picked below the
    kernel's range for the local ports of outgoing connections (32768 on by default), which the
    suite's other loopback connections take at any time."""
    for _ in range(200):
        port = random.randint(20000, 32000)
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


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


class Desktop:
    """The temporary home and the operator; `logs` are shown when a test fails."""

    def __init__(self, operator, operator_args=()):
        self.home = tempfile.mkdtemp(prefix="corvelo-e2e-")
        env = dict(os.environ)
        for k in ("NO_AT_BRIDGE", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            env.pop(k, None)
        runtime = os.path.join(self.home, "run")
        os.makedirs(runtime, mode=0o700)
        tools = os.path.join(self.home, "tools")
        os.makedirs(tools)
        with open(os.path.join(tools, "dconf"), "w") as f:
            f.write("#!/bin/sh\necho \"dconf $*\" >> '%s/dconf.log'\n" % self.home)
        os.chmod(os.path.join(tools, "dconf"), 0o700)
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": runtime,
            "GSETTINGS_BACKEND": "keyfile",
            "XDG_CURRENT_DESKTOP": "GNOME",
            "GTK_MODULES": "gail:atk-bridge",
            "LANG": "C.UTF-8",
            "PATH": tools + ":" + env.get("PATH", "/usr/bin:/bin"),
        })
        self.env = env
        self.support = os.path.join(self.home, ".local", "share", "com.corvelo.corvelo")
        self.logs = []
        self.apps = []
        deployment = os.path.join(self.home, "deployment.json")
        self.operator_log = os.path.join(self.home, "operator.out")
        self.logs.append(self.operator_log)
        self.operator = subprocess.Popen([operator, "--deployment", deployment] + list(operator_args),
                                         stdout=open(self.operator_log, "w"), stderr=subprocess.STDOUT, env=env)
        wait_for(lambda: os.path.exists(deployment), 15, "the operator's deployment file")
        with open(deployment) as f:
            self.deployment = json.load(f)
        env["CORVELO_DEPLOYMENT"] = deployment
        # Proxy ports of this desktop's own: the defaults may be a running Corvelo's.
        self.set_settings({"httpPort": free_port(), "socksPort": free_port()})

    def gsettings(self, schema, key):
        return subprocess.run(["/usr/bin/gsettings", "get", schema, key], env=self.env,
                              capture_output=True, text=True).stdout.strip()

    def settings(self):
        try:
            with open(os.path.join(self.support, "settings.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def set_settings(self, values):
        """Settings as a user left them, written while no corvelo runs."""
        merged = self.settings()
        merged.update(values)
        os.makedirs(self.support, exist_ok=True)
        with open(os.path.join(self.support, "settings.json"), "w") as f:
            json.dump(merged, f)

    def notebook(self):
        return os.path.join(self.support, "corvelo", "conversations", "Default.covdata")

    def show_logs(self):
        for path in self.logs:
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    sys.stderr.write("---- %s\n%s\n" % (path, f.read()[-6000:]))

    def close(self):
        for app in self.apps:
            app.stop()  # whatever a failed test left running: no core, no PAC server behind it
        self.operator.send_signal(signal.SIGTERM)
        self.operator.wait(15)
        subprocess.run(["rm", "-rf", self.home])


class App:
    """One run of the built corvelo in the desktop."""

    def __init__(self, desktop, bin_dir, name="corvelo"):
        self.desktop = desktop
        self.log = os.path.join(desktop.home, name + ".out")
        desktop.logs.append(self.log)
        self.process = subprocess.Popen([os.path.join(bin_dir, "corvelo")], env=desktop.env,
                                        stdout=open(self.log, "w"), stderr=subprocess.STDOUT)
        self.pid = self.process.pid
        desktop.apps.append(self)
        # Long: on a machine loaded by parallel tests the bridge can take a while to register.
        self.accessible = wait_for(lambda: application_of(self.pid), 60, "corvelo on the accessibility bus")

    def find(self, role, name=None, seconds=30, what=None, states=SHOWING):
        return wait_for(lambda: find_accessible(self.accessible, role, name, states), seconds, what or str(name))

    def press(self, name, what=None):
        Atspi.Action.do_action(self.find(Atspi.Role.PUSH_BUTTON, name, what=what), 0)

    def editable_text(self, what):
        """The multi-line editable text shown now (the page shows one)."""
        return self.find(Atspi.Role.TEXT, what=what,
                         states=SHOWING + (Atspi.StateType.EDITABLE, Atspi.StateType.MULTI_LINE))

    def wait_exit(self, seconds=15):
        try:
            return self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("corvelo did not end within %s s" % seconds)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
