#!/usr/bin/python3
"""Sets up an announcement zone in the zone window as a screen reader user would, over the
accessibility bus.

Run inside dbus-run-session with DISPLAY set to an X server: starts the accessibility bus and the
program, opens "RTP Multicast", adds a zone through "Add RTP" (name, address), chooses the
"Announcement" tab, types the text, picks the voice --voice and the talk chime --chime from their
combo boxes, saves, prints "zone added" and ends the program.
"""
import argparse
import os
import subprocess

from atspi_session import click, find, gone, main_window, press, program_session, say, type_into


def choose_by_typing(app, combo, entry):
    """Opens the combo box's list with the mouse and types the entry, as a keyboard user does in a
    long list; the combo box is then named after the entry (Qt on Linux)."""
    shown = combo.name
    click(combo)
    find(app, "list item", shown)  # the list is open, at the entry shown
    subprocess.run(["xdotool", "type", "--delay", "50", entry], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)
    find(app, "combo box", entry)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--log-dir", required=True)
    parser.add_argument("--zone", required=True)
    parser.add_argument("--address", required=True)
    parser.add_argument("--text", required=True)
    parser.add_argument("--voice", required=True)
    parser.add_argument("--chime", required=True)
    args = parser.parse_args()

    with program_session(args.program, os.path.join(args.log_dir, "program.out")) as app:
        press(find(main_window(app), "push button", "RTP Multicast"))
        zones = find(app, "dialog", "RTP Multicast")
        press(find(zones, "push button", "Add RTP"))
        add = find(app, "dialog", "Add RTP")
        type_into(find(add, "text", "Zone Name"), args.zone)
        type_into(find(add, "text", "Multicast IP"), args.address)
        press(find(add, "page tab", "Announcement"))
        type_into(find(add, "text", "Announcement Text"), args.text)
        # On Linux a combo box is named after its entry: the voice's shows the default voice, the
        # chime's "None".
        choose_by_typing(app, find(add, "combo box", "Default voice (en)"), args.voice)
        choose_by_typing(app, find(add, "combo box", "None"), args.chime)
        say("fields set")
        press(find(add, "push button", "Save"))
        gone(app, "dialog", "Add RTP")
        say("zone added")
    say("done")


if __name__ == "__main__":
    main()
