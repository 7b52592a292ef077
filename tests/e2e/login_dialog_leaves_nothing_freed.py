#!/usr/bin/python3
"""The login dialog opened and closed twice, as a user does from the settings' user page, and
then a new accessibility client (a screen reader starting) asks the app for its objects, as the
desktop's bridge answers every new client: with criticals fatal the app stays up, the client
gets its answer, and the app's log holds no critical or warning of GTK, ATK or GObject."""
import subprocess
import sys
import time

from e2e_support import App, Atspi, Desktop, count_accessible, english_text, wait_for

BIN_DIR, OPERATOR, SOURCE_DIR = sys.argv[1:4]

# A client of its own process, which the bridge meets for the first time.
NEW_CLIENT = """
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_name() == "com.corvelo.corvelo":
        print("reached", app.get_child_count())
"""


def main():
    desktop = Desktop(OPERATOR)
    desktop.env["G_DEBUG"] = "fatal-criticals"
    app = None
    try:
        app = App(desktop, BIN_DIR)

        def text(key):
            return english_text(SOURCE_DIR, key)

        app.press(text("aichatpage.settings"), "the home page's settings button")
        for _ in range(2):
            app.press(text("settings.userpage.sign_in_register"), "the user page's sign-in button")
            app.press(text("auth.login.close"), "the login dialog's close button")
            wait_for(lambda: count_accessible(app.accessible, Atspi.Role.PUSH_BUTTON, text("auth.login.close")) == 0,
                     30, "the login dialog gone")
        client = subprocess.run(["/usr/bin/python3", "-c", NEW_CLIENT], env=desktop.env,
                                capture_output=True, text=True, timeout=60)
        assert "reached" in client.stdout, "the new client reached the app: " + client.stdout + client.stderr
        # The bridge answers the client from the app's main loop; give a late critical its turn.
        app.find(Atspi.Role.PUSH_BUTTON, text("settings.userpage.sign_in_register"), what="the app answering still")
        assert app.process.poll() is None, "the app ended (a critical is fatal here)"
        with open(app.log, errors="replace") as f:
            bad = [line for line in f if "-CRITICAL" in line or "-WARNING" in line]
        assert not bad, "criticals or warnings:\n" + "".join(bad)
        print("login dialog opened and closed twice; a new accessibility client met no freed object")
    except BaseException:
        desktop.show_logs()
        raise
    finally:
        if app:
            app.stop()
        desktop.close()


if __name__ == "__main__":
    main()
