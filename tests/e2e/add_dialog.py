"""The Add dialog as a user meets it: whatever way the dialog is accepted
(its Choose button, Enter in the file name, Enter on a file of its list), a
pick that cannot be opened is told in a message on the main window, and the
videos of the pick are listed.

Run by run-session-checks.sh inside Xvfb and a private session bus:
    add_dialog.py HOME VIDLORE ARTEFACT_FOLDER
"""
import os
import subprocess
import sys

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_support import (check, click, find, find_all, finish, frames, give_focus, items, key,  # noqa: E402
                           main_window, showing, state, visible_texts, wait_for)
import atspi_support  # noqa: E402

HOME, VIDLORE, ARTEFACTS = sys.argv[1], sys.argv[2], sys.argv[3]
atspi_support.keep_artefacts_in(ARTEFACTS)
atspi_support.write_settings()

films = os.path.join(HOME, "Films")
os.makedirs(os.path.join(films, "Extras"))
atspi_support.movie(films, "Alpha.mp4")
with open(os.path.join(films, "notes.txt"), "w", encoding="utf-8") as f:
    f.write("not a video\n")
with open(os.path.join(films, "Alpha.srt"), "w", encoding="utf-8") as f:
    f.write("1\n00:00:00,000 --> 00:00:01,000\nHello\n")

atspi_support.start_accessibility_bus()
log = open(os.path.join(ARTEFACTS, "add-dialog.log"), "w")
# The dialog opens in the folder the program was started in.
os.chdir(films)
process = atspi_support.launch(VIDLORE, log)
app = atspi_support.wait_for_application(process)
window = wait_for(lambda: main_window(app), "the main window 'Vidlore'")
check(window is not None, "the main window is there")


def add_dialog():
    """The Add dialog, opened by the Add button, once it has the keyboard."""
    atspi_support.press_named(window, "Add", pyatspi.ROLE_PUSH_BUTTON)
    return wait_for(lambda: next((f for f in frames(app) if f is not None and
                                  f.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FILE_CHOOSER) and
                                  showing(f) and state(f, pyatspi.STATE_ACTIVE) and
                                  find(f, "Choose", pyatspi.ROLE_PUSH_BUTTON) is not None), None),
                    "the Add dialog to open and have the keyboard")


def name_field(dialog):
    return wait_for(lambda: next(iter(find_all(dialog, lambda a: a.getRole() == pyatspi.ROLE_TEXT and
                                               state(a, pyatspi.STATE_EDITABLE) and showing(a))), None),
                    "the Add dialog's file name field")


def type_name(dialog, text):
    field = name_field(dialog)
    give_focus(field, "the file name field")
    atspi_support.type_over(field, text)


def refusals(naming):
    """The messages shown on the program's windows that name `naming`."""
    return [f for f in frames(app) if f is not None and f.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG) and
            showing(f) and any(naming in text for text in visible_texts(f))]


def told(naming, reason, route):
    """Checks that a message names `naming` with `reason`, and closes it with OK."""
    shown = wait_for(lambda: refusals(naming), "the message naming %s (%s)" % (naming, route))
    texts = " ".join(visible_texts(shown[0]))
    check(len(shown) == 1 and reason in texts, "%s: %s is told: %s" % (route, naming, texts))
    atspi_support.screenshot(ARTEFACTS, "add-dialog-" + route.replace(" ", "-"))
    # Still shown once the program has handled what it had queued.
    atspi_support.settle()
    check(not atspi_support.gone(shown[0]), "%s: the message stays until answered" % route)
    ok = find(shown[0], "OK", pyatspi.ROLE_PUSH_BUTTON)
    atspi_support.press(ok)
    wait_for(lambda: atspi_support.gone(shown[0]), "the message to close (%s)" % route)


def closed(dialog, route):
    check(wait_for(lambda: atspi_support.gone(dialog), "the Add dialog to close (%s)" % route) is not None,
          "%s: the Add dialog closes" % route)


def pick_in_list(dialog, name):
    """Shows every file in the dialog's list and clicks `name` there."""
    atspi_support.choose(wait_for(lambda: next(iter(find_all(dialog, lambda a: a.getRole() == pyatspi.ROLE_COMBO_BOX and
                                                             (a.name or "").startswith("Videos ("))), None),
                                  "the pop-up of file types"), "All")
    listed = wait_for(lambda: next(iter(find_all(dialog, lambda a: a.name == name and showing(a) and
                                                 a.getRole() != pyatspi.ROLE_TEXT)), None), "%s in the list" % name)
    click(listed, upper=False)
    wait_for(lambda: state(listed, pyatspi.STATE_SELECTED) and state(listed, pyatspi.STATE_FOCUSED),
             "%s to be selected in the list" % name)


def hold_return():
    subprocess.run(["xdotool", "keydown", "Return", "sleep", "1.5", "keyup", "Return"], check=True)


def press_choose(dialog):
    click(find(dialog, "Choose", pyatspi.ROLE_PUSH_BUTTON), upper=False)


# Each way the dialog is accepted: what is picked (in the list, or typed in
# the file name field), how it is accepted, and what the message then says.
# Enter held down past the keyboard's repeat delay must not have its repeats
# answer the message; a video typed beside a text is listed, the text told.
ROUTES = [
    ("Choose", pick_in_list, "notes.txt", press_choose, "notes.txt", "not a video file"),
    ("Enter in the name", type_name, "Alpha.srt", lambda dialog: key("Return"), "Alpha.srt", "not a video file"),
    ("Enter held", type_name, "notes.txt", lambda dialog: hold_return(), "notes.txt", "not a video file"),
    ("Enter in the list", pick_in_list, "notes.txt", lambda dialog: key("Return"), "notes.txt", "not a video file"),
    ("a video and a text by Enter", type_name, '"Alpha.mp4" "notes.txt"', lambda dialog: key("Return"),
     "notes.txt", "not a video file"),
    ("a folder without videos by Enter", type_name, "Extras", lambda dialog: key("Return"), "Extras",
     "holds no videos"),
]
for route, pick, picked, accept, naming, reason in ROUTES:
    dialog = add_dialog()
    pick(dialog, picked)
    accept(dialog)
    closed(dialog, route)
    told(naming, reason, route)
    if picked.startswith('"Alpha.mp4"'):
        check(wait_for(lambda: len(items(window)) == 1, "Alpha in the list 'Videos'") is not None,
              "%s: the video is listed" % route)

check(len(items(window)) == 1, "nothing else was listed")
check(atspi_support.quit_program(process), "Quit(true) ends the program")
finish()
