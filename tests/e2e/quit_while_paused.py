"""Quit through the window while the queue is paused: A converts, B waits;
Pause, then Quit and "Quit" in the question. The paused conversion stops, and
nothing starts B: its destination stays empty, and the program ends.

Run by run-session-checks.sh inside Xvfb and a private session bus:
    quit_while_paused.py HOME VIDLORE ARTEFACT_FOLDER
"""
import os
import re
import sys

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_support import check, dbus, find, finish, main_window, menu_item, press, wait_for  # noqa: E402
import atspi_support  # noqa: E402

HOME, VIDLORE, ARTEFACTS = sys.argv[1], sys.argv[2], sys.argv[3]
VIDEO = "org.vidlore.Video1"
atspi_support.keep_artefacts_in(ARTEFACTS)
atspi_support.start_accessibility_bus()
log = open(os.path.join(ARTEFACTS, "quit-while-paused.log"), "w")

a = atspi_support.movie(HOME, "A.mkv", seconds=300)
b = atspi_support.movie(HOME, "B.mkv")
out_a = os.path.join(HOME, "out-a")
out_b = os.path.join(HOME, "out-b")
os.makedirs(out_a)
os.makedirs(out_b)

process = atspi_support.launch(VIDLORE, log, arguments=("--no-helper", a, b))
app = atspi_support.wait_for_application(process)
window = wait_for(lambda: main_window(app), "the main window 'Vidlore'")
check(window is not None, "the main window is there")
paths = wait_for(lambda: (lambda found: found if len(found) == 2 else None)(
    re.findall(r"'(/org/vidlore/Vidlore/Video/[^']+)'", dbus("ListVideos"))), "both videos to be listed")
check(paths is not None, "both videos are listed")
for path in paths:
    dbus("WaitUntilMetadataUpdateComplete", path=path, interface=VIDEO)
    file = dbus("Get", VIDEO, "FileURL", path=path, interface="org.freedesktop.DBus.Properties")
    first = "A.mkv" in file
    dbus("Set", VIDEO, "Destination", "<'%s'>" % (out_a if first else out_b), path=path,
         interface="org.freedesktop.DBus.Properties")
    if first:
        # Converted, not remuxed: long enough to pause half-way.
        dbus("Set", VIDEO, "Preset", "<'VLPresetApple720p'>", path=path, interface="org.freedesktop.DBus.Properties")

press(find(window, "Start", pyatspi.ROLE_PUSH_BUTTON))
check(wait_for(lambda: os.listdir(out_a), "A's conversion to write its output") is not None, "A converts")
pause = wait_for(lambda: find(window, "Pause", pyatspi.ROLE_PUSH_BUTTON), "the queue's button to read 'Pause'")
check(pause is not None, "the queue's button reads 'Pause'")
press(pause)
check(wait_for(lambda: "true" in dbus("Get", "org.vidlore.Vidlore1", "IsPaused",
                                      interface="org.freedesktop.DBus.Properties"), "the queue to be paused") is not None,
      "the queue is paused")
atspi_support.screenshot(ARTEFACTS, "paused-before-quit")

press(menu_item(window, "Quit"))
confirm = wait_for(lambda: find(app, "Quit", pyatspi.ROLE_PUSH_BUTTON), "the question's button 'Quit'")
check(confirm is not None, "Quit asks first, as videos are processing")
press(confirm)
check(wait_for(lambda: process.poll() is not None, "the program to end") is not None, "the program ends")
check(process.returncode == 0, "it ends with status 0 (%s)" % process.returncode)
check(os.listdir(out_b) == [], "nothing was written for B: %s" % os.listdir(out_b))
finish()
