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

from atspi_session import find, gone, main_window, press, program_session, row_button, say, type_into, \
    wait_for_file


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

    with program_session(args.program, os.path.join(args.log_dir, "program.out")) as app:
        press(find(main_window(app), "push button", "RTP Multicast"))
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
    say("done")


if __name__ == "__main__":
    main()
