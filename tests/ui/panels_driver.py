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

from atspi_session import find, gone, main_window, press, program_session, say, type_into, wait_for_file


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--log-dir", required=True)
    parser.add_argument("--rows", type=int, required=True)
    parser.add_argument("--quit-flag", required=True)
    args = parser.parse_args()

    with program_session(args.program, os.path.join(args.log_dir, "program.out")) as app:
        window = main_window(app)
        table = find(window, "table")
        end = time.time() + 60
        while table.queryTable().nRows < args.rows and time.time() < end:
            time.sleep(0.3)
        gone(app, "dialog", None, timeout=60)  # progress dialogs close by themselves
        say("devices listed: %d" % table.queryTable().nRows)
        # Without a window manager the window keeps its first size: make room for every column.
        subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quorva Audio Manager$",
                        "windowsize", "1900", "1000"], check=True)
        time.sleep(1)

        click_cell(table, 0, 12)  # "System"
        type_into(find(window, "text", "Account"), "installer")
        type_into(find(window, "password text", "Password"), "secret")
        press(find(window, "push button", "Set All"))
        wait_for_column(table, 12, "installer", args.rows)  # the devices confirmed
        say("accounts set")

        press(find(window, "push button", "Restore all"))
        question = find(app, "dialog")
        label = find(question, "label", where=lambda node: node.name.startswith("Restore the factory"))
        say("asked: " + label.name)
        press(find(question, "push button", "Restore"))
        say("restore confirmed")
        wait_for_file(args.quit_flag, 60)  # the test has seen every device reset
    say("done")


if __name__ == "__main__":
    main()
