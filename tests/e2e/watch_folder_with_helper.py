"""The Watch Folder and Advanced panes with the real watch-folder helper on the
bus: removing two folders sends two remove calls and then one request for
the list, and the log level reaches the helper's settings.

Run by run-session-checks.sh inside Xvfb and a private session bus, with the
helper's D-Bus service file in place:
    watch_folder_with_helper.py HOME VIDLORE ARTEFACT_FOLDER HELPER
"""
import os
import subprocess
import sys
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_support import (application, check, click, dbus, find, find_all, finish, frame, key,  # noqa: E402
                           menu_item, press, press_named, program_environment, read_settings, screenshot, state,
                           start_accessibility_bus, type_text, wait_for)
import atspi_support  # noqa: E402

HOME, VIDLORE, ARTEFACTS = sys.argv[1], sys.argv[2], sys.argv[3]
CONFIG = os.path.join(os.environ["XDG_CONFIG_HOME"], "Vidlore")
HELPER = ["--dest", "org.vidlore.VidloreWatchFolderHelper", "--object-path", "/org/vidlore/VidloreWatchFolderHelper"]
os.makedirs(CONFIG, exist_ok=True)
with open(os.path.join(CONFIG, "Vidlore.conf"), "w", encoding="utf-8") as f:
    f.write("[General]\nVLWelcomeWindowShown=999999999\nVLWelcomeBaseURL=http://127.0.0.1:9\n")


def gdbus(*arguments, check_call=True):
    return subprocess.run(["gdbus", "call", "--session"] + list(arguments), check=check_call, capture_output=True,
                          text=True).stdout


def helper(method, *arguments):
    return gdbus(*HELPER, "--method", "org.vidlore.WatchFolderHelper1." + method, *arguments)


def helper_running():
    return "true" in gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                           "org.freedesktop.DBus.NameHasOwner", "org.vidlore.VidloreWatchFolderHelper")


def watch(folder):
    """Adds a folder through the helper's chooser hook: the activation
    environment names the folder, and a helper started anew reads it."""
    os.makedirs(folder, exist_ok=True)
    gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
          "org.freedesktop.DBus.UpdateActivationEnvironment",
          "{'VIDLORE_TEST_CHOOSE_FOLDER': '%s', 'QT_QPA_PLATFORM': 'offscreen'}" % folder)
    if helper_running():
        helper("Quit")
        wait_for(lambda: not helper_running(), 10)
    return "uuid" in helper("AddWatchFolder")


check(watch(os.path.join(HOME, "Watched One")) and watch(os.path.join(HOME, "Watched Two")),
      "the helper watches two folders")
helper("Quit")
wait_for(lambda: not helper_running(), 10)

start_accessibility_bus()
log = open(os.path.join(ARTEFACTS, "vidlore-helper.log"), "w")
process = subprocess.Popen([VIDLORE], env=program_environment(), stdout=log, stderr=subprocess.STDOUT)
app = wait_for(application, atspi_support.LAUNCH_TIMEOUT)
if not check(app is not None, "the program appears on the accessibility bus"):
    process.kill()
    finish()
check(wait_for(helper_running, 15), "the program starts the helper")
main = wait_for(lambda: frame(app, "Vidlore"), 30)
press(menu_item(main, "Preferences..."))
prefs = wait_for(lambda: frame(app, "Preferences"))
bar = find(prefs, "Preferences", pyatspi.ROLE_TOOL_BAR)
click(find(bar, "Watch Folder", pyatspi.ROLE_CHECK_BOX), upper=False)
table = wait_for(lambda: find(prefs, "Watch Folders", pyatspi.ROLE_TABLE))


def folder_cells():
    return [c for c in find_all(table, lambda a: a.getRole() == pyatspi.ROLE_TABLE_CELL) if c.name.startswith("/")]


rows = wait_for(lambda: len(folder_cells()) == 2 and folder_cells(), 10)
check(bool(rows), "the table 'Watch Folders' lists both folders")
screenshot(ARTEFACTS, "watch-folders")

monitor = subprocess.Popen(["dbus-monitor", "--session",
                            "type='method_call',interface='org.vidlore.WatchFolderHelper1'"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
time.sleep(0.5)
if rows:
    click(rows[0])
    click(rows[1], "shift")
    time.sleep(0.3)
press_named(prefs, "Remove Watch Folder", pyatspi.ROLE_PUSH_BUTTON)
check(wait_for(lambda: not folder_cells(), 10), "both rows are gone")
time.sleep(1.5)
monitor.terminate()
calls = [line.split("member=")[1].split()[0] for line in monitor.communicate(timeout=10)[0].splitlines()
         if line.startswith("method call") and "member=" in line]
check(calls[:3] == ["RemoveWatchFolder", "RemoveWatchFolder", "GetWatchFolders"] and
      calls.count("GetWatchFolders") == 1,
      "two remove calls, then one get-folders call: %s" % calls)
check(helper("GetWatchFolders").strip() in ("(@aa{sv} [],)", "([],)"), "the helper watches nothing any more")

# The log level is set in both programs.
click(find(bar, "Advanced", pyatspi.ROLE_CHECK_BOX), upper=False)
level = wait_for(lambda: next(iter(find_all(prefs, lambda a: a.getRole() == pyatspi.ROLE_COMBO_BOX and
                                            a.description == "Log Level")), None))
click(level, upper=False)
time.sleep(0.5)
key("Escape")
time.sleep(0.3)
type_text("Debug")
check(wait_for(lambda: read_settings(os.path.join(CONFIG, "Vidlore.conf")).get("VLLogLevel") == "15"),
      "Debug writes VLLogLevel=15 in the application's settings")
check(wait_for(lambda: read_settings(os.path.join(CONFIG, "VidloreWatchFolderHelper.conf")).get("VLLogLevel") == "15"),
      "and in the helper's settings")
check(state(level, pyatspi.STATE_SHOWING), "the Advanced pane shows")

try:
    dbus("Quit", "true")
    process.wait(timeout=30)
except (subprocess.CalledProcessError, subprocess.TimeoutExpired):
    process.kill()
# No folder is watched: the autostart entry goes and the helper ends.
check(wait_for(lambda: not helper_running(), 15), "the helper ends with the program when nothing is watched")
finish()
