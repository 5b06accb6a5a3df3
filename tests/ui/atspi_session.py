"""What the drivers of the program share: starting the accessibility bus and the program, finding
controls by role and name as a screen reader does, pressing, typing, clicking and screenshots.

Run inside dbus-run-session with DISPLAY set to an X server.
"""
import contextlib
import os
import subprocess
import sys
import time

import pyatspi


def say(text):
    print(text, flush=True)


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def application(name_part, timeout):
    end = time.time() + timeout
    while time.time() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and name_part in (app.name or ""):
                return app
        time.sleep(0.3)
    raise SystemExit("no application named like %r on the accessibility bus" % name_part)


def find(root, role, name=None, timeout=20, showing=True, where=None):
    """The first node of role named name (any name when None) for which where (when given) holds;
    only nodes on screen when showing."""
    end = time.time() + timeout
    while time.time() < end:
        for node in walk(root):
            try:
                if node.getRoleName() == role and (name is None or node.name == name):
                    if (not showing or node.getState().contains(pyatspi.STATE_SHOWING)) and \
                            (where is None or where(node)):
                        return node
            except Exception:
                continue
        time.sleep(0.3)
    raise SystemExit("not found: %s %r" % (role, name))


def gone(root, role, name, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        try:
            find(root, role, name, timeout=0.1)
        except SystemExit:
            return
        time.sleep(0.3)
    raise SystemExit("still there: %s %r" % (role, name))


def press(node):
    node.queryAction().doAction(0)


def type_into(node, text):
    node.queryEditableText().setTextContents(text)


def click(node):
    x, y, width, height = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1"],
                   check=True)


def shoot(path, crop=None):
    """A screenshot of the whole screen, or of crop ("WxH+X+Y"), after the last repaint."""
    time.sleep(0.5)
    command = ["import", "-window", "root"]
    if crop:
        command += ["-crop", crop]
    subprocess.run(command + [path], check=True)
    say("screenshot " + path)


def row_button(window, zone_name, button_name, timeout=20):
    """The button of a zone's list row: the row panel carries the zone's name."""
    end = time.time() + timeout
    while time.time() < end:
        for node in walk(window):
            try:
                if node.name == zone_name and node.getRoleName() != "push button":
                    for child in walk(node):
                        if child.getRoleName() == "push button" and child.name == button_name:
                            return child
            except Exception:
                continue
        time.sleep(0.3)
    raise SystemExit("no %r button in the row of %r" % (button_name, zone_name))


def wait_for_file(path, timeout):
    end = time.time() + timeout
    while time.time() < end and not os.path.exists(path):
        time.sleep(0.1)
    if not os.path.exists(path):
        raise SystemExit("no %s within %d s" % (path, timeout))


@contextlib.contextmanager
def program_session(program, output):
    """Starts the accessibility bus and the program (its output into the file output); yields the
    program's node on the bus once its main window is there and the device search of its start-up
    has closed; ends both afterwards."""
    bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    time.sleep(0.7)
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    process = subprocess.Popen([program], env=env, stdout=open(output, "w"), stderr=subprocess.STDOUT)
    try:
        app = application("Quorva", 60)
        say("program on the accessibility bus")
        find(app, "frame", "Quorva Audio Manager", timeout=60)
        # The device search at start-up runs in a modal dialog; the tool bar works once it closed.
        time.sleep(1)
        gone(app, "dialog", "Quorva Audio Manager", timeout=30)
        yield app
    finally:
        process.terminate()
        try:
            process.wait(15)
        except subprocess.TimeoutExpired:
            process.kill()
        bus.terminate()


def main_window(app):
    return find(app, "frame", "Quorva Audio Manager", timeout=60)


if __name__ == "__main__":
    sys.exit("a module of the drivers; run one of them")
