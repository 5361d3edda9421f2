"""The window with the stored default destination on a drive that stops
answering (stalled-fs stalls the status of its one entry): a local film given
on the command line is listed at once; started, it shows in the queue and
tells a screen reader that it waits for that drive, by name; Remove takes it
away; the Add dialog with a path on that drive typed into it holds nothing,
and Escape closes it; every preferences pane shows, the General one saying
it waits for the drive. Then conversions whose share stops answering: paused
while held reading its source, the tile says Paused and names the drive; the
drive answering while paused leaves it Paused until Resume; paused while held
in its last stage, it finishes by itself, said Finished and told, and the
pause stays until Resume; stopped from
the Video menu while the pause is its, the tile says Cancelled, the pause
lifts, the local film behind it converts and the one on the same share waits
for it; Quit lets go of the program's name within its bound though a read on
the share still holds a thread. A probe on the program's main thread (a D-Bus
call that it answers there) is timed throughout: the window never waits on the
drive.

Run by run-session-checks.sh inside Xvfb and a private session bus:
    stalled_drive.py HOME VIDLORE ARTEFACT_FOLDER
with VL_STALLED_FS naming the stalled-fs program.
"""
import os
import signal
import subprocess
import sys
import tempfile
import threading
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


VIDEO = "org.vidlore.Video1"


class Share:
    """A folder on a share that answers until armed, then lets the `calls`
    (stalled-fs --backing --stall) wait until released, deaf to interrupts as
    a hard-mounted share is: a call it holds keeps its thread."""

    def __init__(self, name, calls="read"):
        self.backing = os.path.join(mounts, name + "-files")
        self.path = os.path.join(mounts, name)
        os.makedirs(self.backing)
        os.makedirs(self.path)
        self.said = []
        self.process = subprocess.Popen([STALLED_FS, "--backing", self.backing, "--stall", calls, "--deaf",
                                         self.path], stdout=subprocess.PIPE, text=True)
        threading.Thread(target=lambda: self.said.extend(line.strip() for line in self.process.stdout),
                         daemon=True).start()

    def mounted(self):
        with open("/proc/self/mountinfo", encoding="utf-8") as table:
            return any(line.split()[4] == self.path for line in table)

    def arm(self):
        self.process.send_signal(signal.SIGUSR2)
        return wait_for(lambda: "armed" in self.said, "the share %s to stop answering" % self.path) is not None

    def release(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGUSR1)

    def end(self):
        if self.process.returncode is not None:
            return
        self.release()
        subprocess.run(["fusermount", "-u", "-z", self.path], check=False, capture_output=True)
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()


shares = []


def name_owned():
    reply = atspi_support.gdbus_call("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                                     "--method", "org.freedesktop.DBus.NameHasOwner", "org.vidlore.Vidlore")
    return "true" in reply


def video_property(path, name):
    reply = atspi_support.dbus("Get", VIDEO, name, path=path, interface="org.freedesktop.DBus.Properties")
    return reply.strip("()<>,\n ").split(" ", 1)[-1].strip("'")


def status(path):
    return int(video_property(path, "Status"))


def is_paused():
    return "true" in atspi_support.dbus("Get", "org.vidlore.Vidlore1", "IsPaused",
                                        interface="org.freedesktop.DBus.Properties")


def tile(window, word):
    """The grid item of the film called `word`."""
    return next((item for item in items(window) if word in (item.name or "")), None)


def heard(window, word):
    """What a screen reader hears of the film's tile after its title."""
    item = tile(window, word)
    return (item.description or "") if item is not None else ""


def held_conversion_checks(window, films, probe):
    """Conversions whose source's share stops answering as they read it.

    Paused while held, the tile says Paused and still names the drive; the
    drive answering while paused leaves it Paused, not Processing; Resume
    converts it. Held on its destination's share in its last stage (its
    output written whole, waiting to reach the disk) and paused, it finishes
    by itself once the drive answers: the tile says Finished, the user is
    told it was processed, and the pause stays until Resume. Stopped from the
    Video menu while the queue's pause is its, the tile says Cancelled, the
    pause lifts and the local film behind it converts, while the film on the
    same share waits for that drive."""
    converted = os.path.join(HOME, "Converted")
    os.makedirs(converted)
    first, second, drop = Share("share"), Share("archive"), Share("drop", "sync")
    shares.extend([first, second, drop])
    check(wait_for(lambda: all(share.mounted() for share in shares), "the shares to mount") is not None,
          "the three shares are mounted")
    atspi_support.movie(first.backing, "Harbour.mkv", seconds=120)
    atspi_support.movie(second.backing, "Meadow.mkv", seconds=120)
    atspi_support.movie(second.backing, "Orchard.mkv")
    for word in ("Lantern", "Beacon", "Willow"):
        atspi_support.movie(films, word + ".mkv")
    paths = {}
    for word, folder, destination in (("Harbour", first.path, converted), ("Meadow", second.path, converted),
                                      ("Orchard", second.path, converted), ("Lantern", films, converted),
                                      ("Beacon", films, drop.path), ("Willow", films, converted)):
        reply = atspi_support.dbus("OpenVideo", os.path.join(folder, word + ".mkv"))
        paths[word] = reply.split("'")[1]
        atspi_support.dbus("WaitUntilMetadataUpdateComplete", path=paths[word], interface=VIDEO)
        atspi_support.dbus("Set", VIDEO, "Destination", "<'%s'>" % destination, path=paths[word],
                           interface="org.freedesktop.DBus.Properties")

    def start(word):
        atspi_support.dbus("Start", path=paths[word], interface=VIDEO)

    def told_waiting(word, share):
        return wait_for(lambda: "Waiting for the drive of" in heard(window, word) and
                        share.path in heard(window, word),
                        "%s's tile to say it waits for the drive of %s" % (word, share.path),
                        details=lambda: "  it says %r" % heard(window, word))

    # Paused while held, then its drive answers while paused, then Resume.
    check(first.arm(), "the share stops answering")
    start("Harbour")
    check(told_waiting("Harbour", first) is not None, "the held film's tile names the drive it waits for")
    atspi_support.press_named(window, "Pause", pyatspi.ROLE_PUSH_BUTTON)
    check(wait_for(is_paused, "the queue to be paused") is not None, "Pause pauses the queue")
    atspi_support.settle()
    said = heard(window, "Harbour")
    check("Paused" in said and first.path in said, "paused while held, its tile says so and names the drive: %r" % said)
    atspi_support.screenshot(ARTEFACTS, "held-and-paused")
    probe("paused while held")

    first.release()
    said = wait_for(lambda: (lambda text: text if "Waiting for" not in text else None)(heard(window, "Harbour")),
                    "the tile to stop naming the drive once it answers",
                    details=lambda: "  it says %r" % heard(window, "Harbour"))
    atspi_support.settle()
    said = heard(window, "Harbour")
    check("Paused" in said and "Processing" not in said,
          "its drive answering while the queue is paused, the tile says Paused: %r" % said)
    check(is_paused() and status(paths["Harbour"]) == 2,
          "and the conversion waits for Resume (status %s)" % status(paths["Harbour"]))
    atspi_support.screenshot(ARTEFACTS, "released-while-paused")
    atspi_support.press_named(window, "Resume", pyatspi.ROLE_PUSH_BUTTON)
    check(wait_for(lambda: status(paths["Harbour"]) == 5, "the resumed film to be converted") is not None,
          "Resume converts the film")
    check("Paused" not in heard(window, "Harbour"), "its tile no longer says Paused: %r" % heard(window, "Harbour"))

    # Paused while held in its last stage, it finishes by itself.
    notices = atspi_support.DBusMonitor("interface='org.freedesktop.Notifications',member='Notify'")
    check(drop.arm(), "the destination's share stops answering syncs")
    start("Beacon")
    check(told_waiting("Beacon", drop) is not None, "the film held in its last stage names its destination's drive")
    atspi_support.press_named(window, "Pause", pyatspi.ROLE_PUSH_BUTTON)
    check(wait_for(is_paused, "the queue to be paused") is not None, "Pause pauses the queue")
    start("Willow")
    check(wait_for(lambda: status(paths["Willow"]) == 1, "the local film behind it to be queued") is not None,
          "the local film behind it is queued")
    drop.release()
    check(wait_for(lambda: status(paths["Beacon"]) == 5, "the paused film to finish by itself") is not None,
          "its drive answering, the paused film finishes by itself")
    atspi_support.settle()
    said = heard(window, "Beacon")
    check("Finished" in said and "Paused" not in said and "Waiting" not in said,
          "its tile says Finished: %r" % said)
    check(notices.wait_for(lambda text: "Video Processed" in text and "Beacon" in text,
                           "the user to be told the film was processed") is not None,
          "the user is told the film was processed")
    notices.stop()
    check(is_paused() and atspi_support.find(window, "Resume", pyatspi.ROLE_PUSH_BUTTON) is not None,
          "the pause stays: the queue's button reads Resume")
    check(status(paths["Willow"]) == 1, "the film behind it waits for Resume (status %s)" % status(paths["Willow"]))
    atspi_support.screenshot(ARTEFACTS, "finished-while-paused")
    atspi_support.press_named(window, "Resume", pyatspi.ROLE_PUSH_BUTTON)
    check(wait_for(lambda: status(paths["Willow"]) == 5, "the film behind it to convert once resumed") is not None,
          "Resume converts the film behind it")

    # Stopped as the user does while the pause is its.
    check(second.arm(), "the second share stops answering")
    start("Meadow")
    check(told_waiting("Meadow", second) is not None, "the second held film's tile names its drive")
    atspi_support.press_named(window, "Pause", pyatspi.ROLE_PUSH_BUTTON)
    check(wait_for(is_paused, "the queue to be paused") is not None, "Pause pauses the queue again")
    start("Orchard")
    start("Lantern")
    check(wait_for(lambda: status(paths["Orchard"]) == 1 and status(paths["Lantern"]) == 1,
                   "the films behind it to be queued") is not None, "the films behind it are queued")
    # Clicked, as a user selects it (no window manager runs here to make
    # the window the active one: the menu's Stop is pressed through the
    # accessibility bus, which needs no keyboard).
    held = wait_for(lambda: (lambda item: item if showing(item) else None)(tile(window, "Meadow")),
                    "the held film's tile to show")
    atspi_support.click(held)
    check(wait_for(lambda: state(tile(window, "Meadow"), pyatspi.STATE_SELECTED),
                   "the held film's tile to be selected") is not None, "a click selects the held film")
    stop = atspi_support.menu_item(window, "Stop")
    check(wait_for(lambda: state(stop, pyatspi.STATE_ENABLED), "the Video menu's Stop to be enabled") is not None,
          "Stop is enabled for the held film")
    atspi_support.press(stop)
    said = wait_for(lambda: (lambda text: text if "Cancelled" in text else None)(heard(window, "Meadow")),
                    "the stopped film's tile to say Cancelled", details=lambda: "  it says %r" % heard(window, "Meadow"))
    check(said is not None and "Processing" not in said and "Waiting for" not in said,
          "Stop: the held film's tile says Cancelled, no longer Processing or waiting: %r" % said)
    probe("stopped while held")
    check(wait_for(lambda: status(paths["Lantern"]) == 5, "the local film behind it to be converted") is not None,
          "the pause was the stopped film's: the local film behind it converts")
    check(not is_paused(), "the queue is no longer paused")
    check(status(paths["Orchard"]) == 1 and second.path in heard(window, "Orchard"),
          "the film on the same share stays queued, told it waits for that drive: %r" % heard(window, "Orchard"))
    atspi_support.screenshot(ARTEFACTS, "held-and-stopped")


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

    held_conversion_checks(window, films, probe)

    # A conversion set aside on a drive that does not answer keeps a thread
    # there (the share is deaf to interrupts, as a hard-mounted one is): the
    # program lets go of its bus name within the quit's bound (4 s, with room
    # for a busy machine), and ends once the drive answers.
    begun = time.monotonic()
    atspi_support.dbus("Quit", "true")
    check(wait_for(lambda: not name_owned(), "the program to give its bus name back") is not None and
          time.monotonic() - begun < 15, "Quit(true) lets go of the program's name within its bound (%.1f s)" %
          (time.monotonic() - begun))
    for share in shares:
        share.end()
    check(wait_for(lambda: process.poll() is not None, "the program to end once the drives answer") is not None,
          "the program ends once the drives answer")
finally:
    for share in shares:
        share.end()
    release_drive()
finish()
