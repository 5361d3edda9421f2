"""The window with the stored default destination on a drive that stops
answering (stalled-fs stalls the status of its one entry): a local film given
on the command line is listed at once; started, it shows in the queue and
tells a screen reader that it waits for that drive, by name; Remove takes it
away; the Add dialog with a path on that drive typed into it holds nothing,
and Escape closes it; every preferences pane shows, the General one saying
it waits for the drive. A probe on the program's main thread (a D-Bus call that
it answers there) is timed throughout: the window never waits on the drive.

Run by run-session-checks.sh inside Xvfb and a private session bus:
    stalled_drive.py HOME VIDLORE ARTEFACT_FOLDER
with VL_STALLED_FS naming the stalled-fs program.
"""
import os
import subprocess
import sys
import tempfile
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_support import (check, find_all, finish, frames, give_focus, items, key, main_window,  # noqa: E402
                           showing, state, wait_for)
import atspi_support  # noqa: E402

HOME, VIDLORE, ARTEFACTS = sys.argv[1], sys.argv[2], sys.argv[3]
STALLED_FS = os.environ.get("VL_STALLED_FS", "")
if os.geteuid() != 0 or not os.path.exists("/dev/fuse") or not os.path.exists(STALLED_FS):
    print("SKIPPED: mounting stalled-fs needs root, /dev/fuse and the tool")
    sys.exit(77)
atspi_support.keep_artefacts_in(ARTEFACTS)

# The drive is mounted outside the home, which the program may walk.
mounts = tempfile.mkdtemp(prefix="vidlore-nas-")
nas = os.path.join(mounts, "nas")
os.makedirs(nas)
drive = subprocess.Popen([STALLED_FS, "--stall", "stat", nas, "Videos", "1024"])


def mounted():
    with open("/proc/self/mountinfo", encoding="utf-8") as table:
        return any(line.split()[4] == nas for line in table)


def release_drive():
    """Every stalled call answers, and the drive goes."""
    if drive.poll() is None:
        drive.send_signal(10)  # SIGUSR1: answer every stalled call
    subprocess.run(["fusermount", "-u", "-z", nas], check=False)
    drive.terminate()
    drive.wait()


try:
    check(wait_for(mounted, "stalled-fs to mount") is not None, "the stalled drive is mounted")
    stalled = os.path.join(nas, "Videos")

    os.makedirs(os.path.dirname(atspi_support.settings_path()), exist_ok=True)
    with open(atspi_support.settings_path(), "w", encoding="utf-8") as f:
        f.write("[General]\nVLWelcomeWindowShown=1\nVLVideoDestination=@ByteArray(%s)\n" % stalled)
    films = os.path.join(HOME, "Films")
    os.makedirs(films)
    film = atspi_support.movie(films, "Alpha.mp4")

    def probe(what):
        """Times a call the program answers on its main thread."""
        begun = time.monotonic()
        atspi_support.dbus("ListVideos")
        took = time.monotonic() - begun
        check(took < 2.0, "%s: the main thread answers within 2 s (%.1f s)" % (what, took))

    atspi_support.start_accessibility_bus()
    log = open(os.path.join(ARTEFACTS, "stalled-drive.log"), "w")
    began = time.monotonic()
    process = atspi_support.launch(VIDLORE, log, arguments=("--no-helper", film))
    app = atspi_support.wait_for_application(process)
    window = wait_for(lambda: main_window(app), "the main window 'Vidlore'")
    listed = wait_for(lambda: next(iter(items(window)), None), "the film in the list 'Videos'")
    check(listed is not None and time.monotonic() - began < 20,
          "the film is listed while the default destination does not answer")
    probe("listed")

    # Started: it waits, shown in the queue, and says for which drive.
    atspi_support.dbus("ProcessPending")
    waiting = wait_for(lambda: next((item for item in items(window)
                                     if "Waiting for the drive of" in (item.description or "")), None),
                       "the queue to show the film waiting for the drive")
    check(waiting is not None and stalled in (waiting.description or ""),
          "a screen reader hears that the film waits for the drive of %s" % stalled)
    atspi_support.screenshot(ARTEFACTS, "stalled-drive-waiting")
    probe("waiting")
    videos = atspi_support.dbus("ListVideos")
    path = videos.split("'")[1] if "'" in videos else ""
    check(bool(path), "the waiting film is listed over D-Bus")
    atspi_support.dbus("Remove", path=path, interface="org.vidlore.Video1")
    check(wait_for(lambda: not items(window), "the removed film to leave the queue") is not None,
          "Remove takes the waiting film away")
    probe("removed")

    # The Add dialog, a path on the drive typed: nothing waits, Escape closes it.
    atspi_support.press_named(window, "Add", pyatspi.ROLE_PUSH_BUTTON)
    dialog = wait_for(lambda: next((f for f in frames(app) if f is not None and
                                    f.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FILE_CHOOSER) and
                                    showing(f) and state(f, pyatspi.STATE_ACTIVE)), None),
                      "the Add dialog to open and have the keyboard")
    field = wait_for(lambda: next(iter(find_all(dialog, lambda a: a.getRole() == pyatspi.ROLE_TEXT and
                                                state(a, pyatspi.STATE_EDITABLE) and showing(a))), None),
                     "the Add dialog's file name field")
    give_focus(field, "the file name field")
    atspi_support.type_text(stalled + "/Films/film")
    probe("typing a path on the drive")
    key("Return")
    probe("accepting a path on the drive")
    key("Escape")
    check(wait_for(lambda: atspi_support.gone(dialog), "Escape to close the Add dialog") is not None,
          "Escape closes the Add dialog while the drive stalls")
    probe("after the dialog")

    # Every preferences pane shows while the drive stalls; the General pane
    # says it waits for the drive of the stored destination.
    atspi_support.press(atspi_support.menu_item(window, "Preferences..."))
    prefs = wait_for(lambda: atspi_support.frame(app, "Preferences"), "the window 'Preferences'")
    check(prefs is not None, "the preferences open while the drive stalls")
    probe("the preferences opened")
    bar = atspi_support.find(prefs, "Preferences", pyatspi.ROLE_TOOL_BAR)
    for pane in ("General", "Presets", "Watch Folder", "Rules", "Advanced"):
        atspi_support.click(atspi_support.find(bar, pane, pyatspi.ROLE_CHECK_BOX), upper=False)
        check(wait_for(lambda: state(atspi_support.find(bar, pane, pyatspi.ROLE_CHECK_BOX), pyatspi.STATE_CHECKED),
                       "the pane '%s' to show" % pane) is not None, "the pane '%s' shows while the drive stalls" % pane)
        probe("the pane '%s'" % pane)
        if pane == "General":
            note = wait_for(lambda: next(iter(find_all(prefs, lambda a: "Waiting for the drive of" in (a.name or "")
                                                       and showing(a))), None),
                            "the General pane to say it waits for the drive")
            check(note is not None and stalled in (note.name or ""),
                  "the General pane says it waits for the drive of %s" % stalled)
    atspi_support.activate_window(app, "Preferences")
    key("Escape")
    check(wait_for(lambda: atspi_support.gone(prefs), "Escape to close the preferences") is not None,
          "Escape closes the preferences while the drive stalls")
    probe("after the preferences")

    check(atspi_support.quit_program(process), "Quit(true) ends the program while the drive stalls")
finally:
    release_drive()
finish()
