#!/usr/bin/python3
"""Whichever way the built corvelo ends, nothing the user typed or asked is lost. Driven through
its accessibility tree against corvelo-operator, with real notebook files, in a temporary home.

  typed      for SIGTERM, SIGHUP and the window's close: text typed into the markdown editor, and
             into a text box, is in the notebook after an end that came within 100 ms of it
  stores     20 ends while the store writes a long document: each exits with status 0 and
             leaves a notebook that passes its integrity check
  answers    a close mid-answer keeps the question and what arrived, marked as cut short, and
             titles the conversation; a kill -9 mid-answer keeps the question and the answer
             as stored while it streamed
  connected  a close while connected: the window is gone within 100 ms, the process ends
             within 3.5 s, the proxy core is gone and the desktop put back
  session    the session manager's end of the session: the host registered with it, answers,
             and ends as a close does, with the editor's text stored
  losses     settings that cannot be written: the close asks the user, and the question waits
             for the answer past the host's bound for its closing; a stop signal meanwhile
             still ends the host within that bound
  display    the X server goes away 100 ms after the last key: the editor's text is stored and
             the host ends by itself, as at SIGHUP"""
import json
import os
import signal
import sqlite3
import subprocess
import sys
import threading
import time

from e2e_support import App, Atspi, Desktop, children_named, count_accessible, english_text, wait_for
from gi.repository import Gio, GLib

MODE, BIN_DIR, OPERATOR, SOURCE_DIR, WINDOW_TOOL = sys.argv[1:6]
WAYS = ("SIGTERM", "SIGHUP", "close")


def text(key):
    return english_text(SOURCE_DIR, key)


def close_window(app):
    """Closes the window as its close button does; the milliseconds until it was gone."""
    last = {}

    def try_close():
        out = subprocess.run([WINDOW_TOOL, "close", str(app.pid)], capture_output=True, text=True)
        last["why"] = out.stderr.strip()
        return out if out.returncode == 0 else None

    # On a loaded machine the tool at times finds no viewable window for a moment (1 run in 20).
    try:
        return int(wait_for(try_close, 10, "a window of corvelo to close").stdout.strip())
    except AssertionError as e:
        raise AssertionError("%s (the window tool: %s)" % (e, last.get("why", ""))) from None


def end(app, way):
    if way == "close":
        close_window(app)
    else:
        app.process.send_signal(getattr(signal, way))


def rows(desktop, sql, args=()):
    if not os.path.exists(desktop.notebook()):
        return []
    with sqlite3.connect("file:%s?mode=ro" % desktop.notebook(), uri=True, timeout=5) as db:
        return db.execute(sql, args).fetchall()


def type_into(field, content):
    Atspi.EditableText.set_text_contents(field, content)


def type_in_editor(app, content):
    app.press(text("home.markdown_editor"), "the editor's sidebar button")
    type_into(app.editable_text("the editor's field"), content)


def type_in_text_box(app, content):
    app.press(text("home.text_storage"), "the text storage's sidebar button")
    box = app.find(Atspi.Role.ENTRY, text("text_storage.box_name").replace("@number", "1"),
                   what="the first text box")
    Atspi.Component.grab_focus(box)
    type_into(app.editable_text("the first text box's editor"), content)


def typed(desktop):
    desktop.set_settings({"show_markdown_editor": True})
    for way in WAYS:
        for where, typist, query in (
                ("editor", type_in_editor, "SELECT content FROM markdowns"),
                ("text box", type_in_text_box, "SELECT content FROM txtitems WHERE position = 0")):
            content = "typed into the %s, then %s" % (where, way)
            app = App(desktop, BIN_DIR, "%s-%s" % (where.replace(" ", "_"), way))
            typist(app, content)
            end(app, way)
            assert app.wait_exit() == 0, "%s ends with status 0" % way
            found = [row[0] for row in rows(desktop, query)]
            assert content in found, "%s: %r not stored, found %r" % (way, content, found)
            print("%s: the %s's text was stored" % (way, where))


def display(desktop):
    desktop.set_settings({"show_markdown_editor": True})
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                               "-nolisten", "tcp"], pass_fds=(write_end,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        assert number, "Xvfb named no display"
        own = dict(desktop.env)
        own["DISPLAY"] = ":" + number
        shared = desktop.env
        desktop.env = own
        try:
            app = App(desktop, BIN_DIR, "display-lost")
        finally:
            desktop.env = shared
        content = "typed into the editor, then the display went away"
        type_in_editor(app, content)
        time.sleep(0.1)
    finally:
        # Gone whatever happened above: the display's loss is the step the test is about.
        server.kill()
        server.wait()
    app.wait_exit()
    found = [row[0] for row in rows(desktop, "SELECT content FROM markdowns")]
    assert content in found, "%r not stored, found %r" % (content, found)
    print("display lost 100 ms after the last key: the editor's text was stored")


def stores(desktop):
    desktop.set_settings({"show_markdown_editor": True})
    for run in range(20):
        way = WAYS[run % len(WAYS)]
        app = App(desktop, BIN_DIR, "store-%d" % run)
        # Long enough that the store is still writing it when the end comes.
        content = ("run %d " % run) + "a long document line\n" * 20000
        type_in_editor(app, content)
        end(app, way)
        status = app.wait_exit()
        assert status == 0, "run %d (%s) ended with status %d" % (run, way, status)
        assert rows(desktop, "PRAGMA integrity_check") == [("ok",)], "run %d left a damaged notebook" % run
        stored = [row[0] for row in rows(desktop, "SELECT content FROM markdowns")]
        assert content in stored, "run %d (%s): the document was not stored" % (run, way)
    print("20 ends during a store write: status 0, the notebook whole, every document stored")


def conversation(desktop, question):
    """(title, messages) of the conversation whose first message is the question, or None."""
    for title, messages in rows(desktop, "SELECT t.title, c.messages FROM conversations c "
                                         "JOIN titleitems t ON t.id = c.titleitem_id"):
        listed = json.loads(messages)
        if listed and listed[0].get("content") == question:
            return title, listed
    return None


def ask(app, desktop, question):
    """Sends the question in a new conversation; the answer as first stored while it streams."""
    app.press(text("home.parlora"), "the AI chat's sidebar button")
    app.press(text("aichatpage.new_chat"), "the new chat button")
    # Open once its row is in the tree and its title over the messages.
    wait_for(lambda: count_accessible(app.accessible, Atspi.Role.LABEL, text("aichatpage.new_chat")) >= 2, 30,
             "the new conversation open")
    field = app.editable_text("the message input")
    wait_for(lambda: "keyDefaultModels" in desktop.settings(), 60, "the model list")
    type_into(field, question)
    app.press(text("aichat.send"), "the send button")
    stored = wait_for(lambda: (conversation(desktop, question) or (None, []))[1][1:] and
                      conversation(desktop, question)[1][1]["content"], 30, "the answer stored as it streams")
    return stored


def answers(desktop):
    mark = text("aichatpage.answer_cut_short")
    question = "What do you say before the close?"
    app = App(desktop, BIN_DIR, "chat-close")
    first = ask(app, desktop, question)
    time.sleep(1.5)
    close_window(app)
    assert app.wait_exit() == 0
    title, messages = conversation(desktop, question)
    assert [m["role"] for m in messages] == ["user", "assistant"], messages
    answer = messages[1]["content"]
    assert answer.endswith("\n\n" + mark), "the answer is marked as cut short: %r" % answer[-200:]
    kept = answer[:-len("\n\n" + mark)]
    assert kept.startswith(first) and len(kept) > len(first), "what arrived after the last save is kept too"
    assert title == question, "the conversation is titled, not left as %r" % title
    print("close mid-answer: the question and %d characters of the answer kept, marked" % len(kept))

    question = "What do you say before the kill?"
    app = App(desktop, BIN_DIR, "chat-kill")
    first = ask(app, desktop, question)
    time.sleep(2.5)
    app.process.send_signal(signal.SIGKILL)
    app.process.wait()
    _, messages = conversation(desktop, question)
    answer = messages[1]["content"]
    assert messages[0]["role"] == "user" and answer.startswith(first), messages
    assert len(answer) > len(first), "the answer went on being stored while it streamed"
    assert mark not in answer
    print("kill -9 mid-answer: the question and %d characters of the answer kept" % len(answer))


def connected(desktop):
    app = App(desktop, BIN_DIR)
    wait_for(lambda: "corvelsrvlists" in desktop.settings(), 60, "the remote configuration's server list")
    app.press(text("home.file_crusher"), "the shredder's sidebar button")
    app.press(text("home.network_acceleration"), "the acceleration page's sidebar button")
    app.press(text("controlpanelpage.Tap_to_connect"), "the control panel's Connect button")
    wait_for(lambda: desktop.gsettings("org.gnome.system.proxy", "mode") in ("'manual'", "'auto'"), 30,
             "the desktop pointed at the proxy core")
    cores = wait_for(lambda: children_named(app.pid, "corveln"), 10, "the proxy core")
    asked = time.monotonic()
    gone_ms = close_window(app)
    assert 0 <= gone_ms <= 100, "the window was gone after %d ms" % gone_ms
    assert app.wait_exit() == 0
    ended = time.monotonic() - asked
    assert ended <= 3.5, "the process ended %.2f s after the close" % ended
    assert not [pid for pid in cores if os.path.exists("/proc/%d" % pid)], "the proxy core is gone"
    assert desktop.gsettings("org.gnome.system.proxy", "mode") == "'none'", "the desktop is put back"
    print("close while connected: window gone in %d ms, process ended in %.2f s" % (gone_ms, ended))


SESSION_MANAGER = """<node>
  <interface name="org.gnome.SessionManager">
    <method name="RegisterClient">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="UnregisterClient"><arg type="o" direction="in"/></method>
  </interface>
  <interface name="org.gnome.SessionManager.ClientPrivate">
    <method name="EndSessionResponse"><arg type="b" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>"""


class SessionManager:
    """GNOME's session manager as its clients see it, on the test's session bus, on a thread."""

    def __init__(self):
        self.clients = {}      # process id: (bus name, client path)
        self.responses = []    # (client path, is_ok)
        self.ready = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()
        assert self.ready.wait(10), "the session manager stand-in took its name"

    def run(self):
        context = GLib.MainContext()
        context.push_thread_default()
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        node = Gio.DBusNodeInfo.new_for_xml(SESSION_MANAGER)
        self.bus.register_object("/org/gnome/SessionManager", node.interfaces[0], self.on_call)
        self.node = node
        self.loop = GLib.MainLoop(context)
        Gio.bus_own_name_on_connection(self.bus, "org.gnome.SessionManager", Gio.BusNameOwnerFlags.NONE,
                                       lambda *a: self.ready.set(), None)
        self.loop.run()

    def on_call(self, bus, sender, path, interface, method, parameters, invocation):
        if method == "RegisterClient":
            pid = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "GetConnectionUnixProcessID", GLib.Variant("(s)", (sender,)),
                                GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 5000, None)[0]
            client = "/org/gnome/SessionManager/Client%d" % (len(self.clients) + 1)
            bus.register_object(client, self.node.interfaces[1], self.on_call)
            self.clients[pid] = (sender, client)
            invocation.return_value(GLib.Variant("(o)", (client,)))
        elif method == "EndSessionResponse":
            self.responses.append((path, parameters[0]))
            invocation.return_value(None)
        else:
            invocation.return_value(None)

    def end_session(self, pid):
        sender, client = self.clients[pid]
        self.bus.emit_signal(sender, client, "org.gnome.SessionManager.ClientPrivate", "EndSession",
                             GLib.Variant("(u)", (0,)))
        return client

    def stop(self):
        self.loop.quit()


def session(desktop):
    manager = SessionManager()
    try:
        desktop.set_settings({"show_markdown_editor": True})
        app = App(desktop, BIN_DIR, "session")
        wait_for(lambda: app.pid in manager.clients, 15, "the host registered with the session manager")
        content = "typed into the editor, then the session ended"
        type_in_editor(app, content)
        client = manager.end_session(app.pid)
        assert app.wait_exit() == 0, "the end of the session ends the host with status 0"
        assert (client, True) in manager.responses, "the host answered the end: %r" % manager.responses
        assert content in [row[0] for row in rows(desktop, "SELECT content FROM markdowns")]
        print("the session's end: the host answered, ended, and the editor's text was stored")
    finally:
        manager.stop()


def losses(desktop):
    # A folder where the settings' next version is written: every write of them fails.
    os.makedirs(os.path.join(desktop.support, "settings.json.tmp", "in-the-way"))
    lose = text("exit_losses.close_and_lose")
    for way in ("answer", "SIGTERM"):
        app = App(desktop, BIN_DIR, "losses-" + way)
        app.find(Atspi.Role.PUSH_BUTTON, text("home.file_crusher"), what="the sidebar")
        close_window(app)
        app.find(Atspi.Role.PUSH_BUTTON, lose, what="the question about what could not be saved")
        asked = time.monotonic()
        if way == "answer":
            time.sleep(5)  # past the host's 4 s bound for a closing
            assert app.process.poll() is None, "the host waits for the user's answer"
            app.press(lose)
            assert app.wait_exit() == 0
        else:
            app.process.send_signal(signal.SIGTERM)
            app.wait_exit()
            ended = time.monotonic() - asked
            assert ended <= 6, "a stop signal during the question ended the host after %.1f s" % ended
    print("the question about losses waited for the answer; a stop signal still ended the host")


def main():
    desktop = Desktop(OPERATOR, ["--ai-piece-gap-ms", "200"] if MODE == "answers" else [])
    # A user who has seen the operator's notice: GTK drops a window manager's close of the main
    # window while that modal dialog is up, as it should.
    desktop.set_settings({"currentAlertId": 1 << 30})
    try:
        {"typed": typed, "stores": stores, "answers": answers, "connected": connected,
         "session": session, "losses": losses, "display": display}[MODE](desktop)
    except BaseException:
        desktop.show_logs()
        raise
    finally:
        desktop.close()


if __name__ == "__main__":
    main()
