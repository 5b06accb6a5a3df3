#!/usr/bin/python3
"""Drives the zone window as a screen reader user would, over the accessibility bus.

Run inside dbus-run-session with DISPLAY set to an X server: starts the accessibility bus and the
program, waits for its main window, opens "RTP Multicast", adds a playlist zone through
"Add RTP" (name, address, a file chosen in the file dialog), starts it from its list row, prints
"zone started", waits for the file named by --stop-flag, stops the zone from its row, prints
"zone stopped", waits for --quit-flag and ends the program.
"""
import argparse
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


def find(root, role, name, timeout=20, showing=True):
    end = time.time() + timeout
    while time.time() < end:
        for node in walk(root):
            try:
                if node.getRoleName() == role and node.name == name:
                    if not showing or node.getState().contains(pyatspi.STATE_SHOWING):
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--log-dir", required=True)
    parser.add_argument("--zone", required=True)
    parser.add_argument("--address", required=True)
    parser.add_argument("--file", required=True)
    parser.add_argument("--stop-flag", required=True)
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
        say("program on the accessibility bus")
        main_window = find(app, "frame", "Quorva Audio Manager", timeout=60)
        # The device search at start-up runs in a modal dialog; the tool bar works once it closed.
        time.sleep(1)
        gone(app, "dialog", "Quorva Audio Manager", timeout=30)
        press(find(main_window, "push button", "RTP Multicast"))
        zones = find(app, "dialog", "RTP Multicast")
        say("zone window open")

        press(find(zones, "push button", "Add RTP"))
        add = find(app, "dialog", "Add RTP")
        type_into(find(add, "text", "Zone Name"), args.zone)
        type_into(find(add, "text", "Multicast IP"), args.address)
        press(find(add, "push button", "Add File"))
        chooser = find(app, "dialog", "Add File")
        type_into(find(chooser, "text", "File name:"), args.file)
        press(find(chooser, "push button", "Open"))
        gone(app, "dialog", "Add File")
        say("file chosen")
        press(find(add, "push button", "Save"))
        gone(app, "dialog", "Add RTP")
        say("zone added")

        press(row_button(zones, args.zone, "Start"))
        row_button(zones, args.zone, "Stop")  # the row shows the zone running
        say("zone started")

        wait_for_file(args.stop_flag, 120)
        press(row_button(zones, args.zone, "Stop"))
        row_button(zones, args.zone, "Start")
        say("zone stopped")
        wait_for_file(args.quit_flag, 60)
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
