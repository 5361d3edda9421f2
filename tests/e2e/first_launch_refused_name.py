"""The first launch given only a name it cannot carry, as a file manager's
"Open with" runs `vidlore %F` on a file whose name is not UTF-8: the main
window opens, and a message on it names the refused file and says why.

Run by run-session-checks.sh inside Xvfb and a private session bus:
    first_launch_refused_name.py HOME VIDLORE ARTEFACT_FOLDER
"""
import os
import sys

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_support import check, find, finish, frames, items, main_window, showing, visible_texts, wait_for  # noqa: E402
import atspi_support  # noqa: E402

HOME, VIDLORE, ARTEFACTS = sys.argv[1], sys.argv[2], sys.argv[3]
atspi_support.keep_artefacts_in(ARTEFACTS)
atspi_support.write_settings()

films = os.path.join(HOME, "Films")
os.makedirs(films)
# A real movie, under a name whose byte 0xFF is no UTF-8.
bad = os.path.join(os.fsencode(films), b"bad\xff.mp4")
os.rename(atspi_support.movie(films, "made.mp4"), bad)
SHOWN = "bad\\xFF.mp4"

atspi_support.start_accessibility_bus()
log = open(os.path.join(ARTEFACTS, "first-launch-refused-name.log"), "w")
process = atspi_support.launch(VIDLORE, log, arguments=("--no-helper", bad))
app = atspi_support.wait_for_application(process)
window = wait_for(lambda: main_window(app), "the main window 'Vidlore'")
check(window is not None, "the main window opens")


def refusals():
    """The messages shown on the program's windows that name the refused file."""
    return [f for f in frames(app) if f is not None and f.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG) and
            showing(f) and any(SHOWN in text for text in visible_texts(f))]


shown = wait_for(refusals, "the message naming %s" % SHOWN)
texts = " ".join(visible_texts(shown[0]))
check(len(shown) == 1 and "is not UTF-8 text" in texts and films + "/" + SHOWN in texts and "file:" not in texts,
      "the refused name is told with its reason, once, by its bytes: %s" % texts)
atspi_support.settle()
atspi_support.screenshot(ARTEFACTS, "first-launch-refused-name")
check(process.poll() is None, "the program keeps running")
check(len(items(window)) == 0, "nothing is listed")
atspi_support.press(find(shown[0], "OK", pyatspi.ROLE_PUSH_BUTTON))
wait_for(lambda: atspi_support.gone(shown[0]), "the message to close")
check(atspi_support.quit_program(process), "Quit(true) ends the program")
finish()
