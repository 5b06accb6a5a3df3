#!/usr/bin/python3
"""Drives the options dialog over the accessibility bus, as a screen reader user would.

Run inside dbus-run-session with DISPLAY set to an X server: starts the accessibility bus and the
program, opens "Options" from the tool bar, saves a screenshot of each tab into --shots, switches
the language to Chinese in its combo box and checks that the tool bar's buttons are renamed, then
switches back to English and checks again. Prints one line per step; exits non-zero on the first
step that fails.
"""
import argparse
import os
import time

from atspi_session import click, find, main_window, press, program_session, say, shoot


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

    with program_session(args.program, os.path.join(args.log_dir, "program.out")) as app:
        window = main_window(app)
        press(find(window, "push button", "Options"))
        options = find(app, "dialog", "Options")
        say("options open")
        for tab, shot in (("Network", "options-network.png"), ("About", "options-about.png"),
                          ("General", "options-general.png")):
            press(find(options, "page tab", tab))
            shoot(os.path.join(args.shots, shot))

        # On Linux a combo box is named after its entry; the list is sorted: Chinese, English.
        choose(app, find(options, "combo box", "English"), "Chinese")
        find(window, "push button", "扫描设备")
        find(window, "push button", "选项")
        find(options, "page tab", "常规")
        say("tool bar in Chinese")
        shoot(os.path.join(args.shots, "options-general-chinese.png"))

        choose(app, find(options, "combo box", "简体中文"), "英语")
        find(window, "push button", "Scan Device")
        find(window, "push button", "Options")
        say("tool bar in English")
    say("done")


if __name__ == "__main__":
    main()
