#!/usr/bin/python3
"""Drives the device panels as a screen reader user would, over the accessibility bus.

Run inside dbus-run-session with DISPLAY set to an X server, in the network namespace whose adapter
conf.ini names: starts the accessibility bus and the program, waits for the device table of the
automatic search, opens the "System" panel of the first row, sets account and password on every
device ("Set All"), asks for "Restore all" and answers the question, printing what it asked, waits
for the file named by --quit-flag and ends the program. Prints one line per step.
"""
import argparse
import os
import subprocess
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


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def find(root, role, name=None, timeout=20, where=None):
    """The first showing node of role (and name, or matching where)."""
    end = time.time() + timeout
    while time.time() < end:
        for node in walk(root):
            try:
                if node.getRoleName() != role or not showing(node):
                    continue
                if (name is None or node.name == name) and (where is None or where(node)):
                    return node
            except Exception:
                continue
        time.sleep(0.3)
    raise SystemExit("not found: %s %r" % (role, name))


def no_dialog_left(app, timeout=60):
    """Waits until no dialog of the program is shown (progress dialogs close by themselves)."""
    end = time.time() + timeout
    while time.time() < end:
        try:
            find(app, "dialog", timeout=0.1)
        except SystemExit:
            return
        time.sleep(0.3)
    raise SystemExit("a dialog stays open")


def click_cell(table, row, column):
    cell = table.queryTable().getAccessibleAt(row, column)
    box = cell.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x, y = box.x + box.width // 2, box.y + box.height // 2
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)


def wait_for_column(table, column, text, rows, timeout=60):
    end = time.time() + timeout
    while time.time() < end:
        cells = [table.queryTable().getAccessibleAt(row, column).name for row in range(rows)]
        if cells == [text] * rows:
            return
        time.sleep(0.3)
    raise SystemExit("column %d does not show %r in every row" % (column, text))


def wait_for_file(path, timeout):
    end = time.time() + timeout
    while time.time() < end and not os.path.exists(path):
        time.sleep(0.1)
    if not os.path.exists(path):
        raise SystemExit("no %s within %d s" % (path, timeout))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--log-dir", required=True)
    parser.add_argument("--rows", type=int, required=True)
    parser.add_argument("--quit-flag", required=True)
    args = parser.parse_args()

    bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    time.sleep(0.7)
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    program = subprocess.Popen([args.program], env=env,
                               stdout=open(os.path.join(args.log_dir, "program.out"), "w"),
                               stderr=subprocess.STDOUT)
    try:
        app = application("Quorva", 60)
        main_window = find(app, "frame", "Quorva Audio Manager", timeout=60)
        table = find(main_window, "table")
        end = time.time() + 60
        while table.queryTable().nRows < args.rows and time.time() < end:
            time.sleep(0.3)
        no_dialog_left(app)
        say("devices listed: %d" % table.queryTable().nRows)
        # Without a window manager the window keeps its first size: make room for every column.
        subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quorva Audio Manager$",
                        "windowsize", "1900", "1000"], check=True)
        time.sleep(1)

        click_cell(table, 0, 12)  # "System"
        account = find(main_window, "text", "Account")
        account.queryEditableText().setTextContents("installer")
        find(main_window, "password text", "Password").queryEditableText().setTextContents("secret")
        find(main_window, "push button", "Set All").queryAction().doAction(0)
        wait_for_column(table, 12, "installer", args.rows)  # the devices confirmed
        say("accounts set")

        find(main_window, "push button", "Restore all").queryAction().doAction(0)
        question = find(app, "dialog")
        label = find(question, "label", where=lambda node: node.name.startswith("Restore the factory"))
        say("asked: " + label.name)
        find(question, "push button", "Restore").queryAction().doAction(0)
        say("restore confirmed")
        wait_for_file(args.quit_flag, 60)  # the test has seen every device reset
    finally:
        program.terminate()
        try:
            program.wait(15)
        except subprocess.TimeoutExpired:
            program.kill()
        bus.terminate()
    say("done")


if __name__ == "__main__":
    main()
