#!/usr/bin/python3
"""Drives the options dialog over the accessibility bus, as a screen reader user would.

Run inside dbus-run-session with DISPLAY set to an X server: starts the accessibility bus and the
program, opens "Options" from the tool bar, saves a screenshot of each tab into --shots, switches
the language to Chinese with the keyboard and checks that the tool bar's buttons are renamed, then
switches back to English and checks again. Prints one line per step; exits non-zero on the first
step that fails.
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


def find(root, role, name, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        for node in walk(root):
            try:
                if node.getRoleName() == role and (name is None or node.name == name):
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


def shoot(folder, name):
    time.sleep(0.5)  # let the tab repaint
    path = os.path.join(folder, name)
    subprocess.run(["import", "-window", "root", path], check=True)
    say("screenshot " + path)


def click(node):
    x, y, width, height = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1"],
                   check=True)


def choose(app, combo, entry):
    """Opens the combo box's list with the mouse and clicks the entry."""
    click(combo)
    time.sleep(0.5)
    click(find(app, "list item", entry))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--log-dir", required=True)
    parser.add_argument("--shots", required=True)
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
        # The device search at start-up runs in a modal dialog; the tool bar works once it closed.
        time.sleep(1)
        gone(app, "dialog", "Quorva Audio Manager", timeout=30)
        press(find(main_window, "push button", "Options"))
        options = find(app, "dialog", "Options")
        say("options open")
        for tab, shot in (("Network", "options-network.png"), ("About", "options-about.png"),
                          ("General", "options-general.png")):
            press(find(options, "page tab", tab))
            shoot(args.shots, shot)

        # On Linux a combo box is named after its entry; the list is sorted: Chinese, English.
        choose(app, find(options, "combo box", "English"), "Chinese")
        find(main_window, "push button", "扫描设备")
        find(main_window, "push button", "选项")
        find(options, "page tab", "常规")
        say("tool bar in Chinese")
        shoot(args.shots, "options-general-chinese.png")

        choose(app, find(options, "combo box", "简体中文"), "英语")
        find(main_window, "push button", "Scan Device")
        find(main_window, "push button", "Options")
        say("tool bar in English")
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
