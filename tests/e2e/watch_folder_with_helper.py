"""The Watch Folder and Advanced panes with the real watch-folder helper on the
bus: removing two folders sends two remove calls and then one request for
the list, and the log level reaches the helper's settings.

Run by run-session-checks.sh inside Xvfb and a private session bus, with the
helper's D-Bus service file in place:
    watch_folder_with_helper.py HOME VIDLORE ARTEFACT_FOLDER HELPER
"""
import os
import sys

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_support import (check, choose, click, find, find_all, finish, frame, gdbus_call,  # noqa: E402
                           menu_item, press, press_named, quit_program, read_settings, screenshot, select, settle,
                           state, start_accessibility_bus, wait_for)
import atspi_support  # noqa: E402

HOME, VIDLORE, ARTEFACTS = sys.argv[1], sys.argv[2], sys.argv[3]
CONFIG = os.path.join(os.environ["XDG_CONFIG_HOME"], "Vidlore")
HELPER = ["--dest", "org.vidlore.VidloreWatchFolderHelper", "--object-path", "/org/vidlore/VidloreWatchFolderHelper"]
os.makedirs(CONFIG, exist_ok=True)
with open(os.path.join(CONFIG, "Vidlore.conf"), "w", encoding="utf-8") as f:
    f.write("[General]\nVLWelcomeWindowShown=999999999\nVLWelcomeBaseURL=http://127.0.0.1:9\n")


def helper(method, *arguments):
    return gdbus_call(*HELPER, "--method", "org.vidlore.WatchFolderHelper1." + method, *arguments)


def bus_call(method, *arguments):
    return gdbus_call("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                      "org.freedesktop.DBus." + method, *arguments)


def helper_running():
    return "true" in bus_call("NameHasOwner", "org.vidlore.VidloreWatchFolderHelper")


def watch(folder):
    """Adds a folder through the helper's chooser hook: the activation
    environment names the folder, and a helper started anew reads it."""
    os.makedirs(folder, exist_ok=True)
    bus_call("UpdateActivationEnvironment",
             "{'VIDLORE_TEST_CHOOSE_FOLDER': '%s', 'QT_QPA_PLATFORM': 'offscreen'}" % folder)
    if helper_running():
        helper("Quit")
        wait_for(lambda: not helper_running(), "the helper to end")
    return "uuid" in helper("AddWatchFolder")


atspi_support.keep_artefacts_in(ARTEFACTS)
check(watch(os.path.join(HOME, "Watched One")) and watch(os.path.join(HOME, "Watched Two")),
      "the helper watches two folders")
helper("Quit")
wait_for(lambda: not helper_running(), "the helper to end")

start_accessibility_bus()
log = open(os.path.join(ARTEFACTS, "vidlore-helper.log"), "w")
process = atspi_support.launch(VIDLORE, log, arguments=())
app = atspi_support.wait_for_application(process)
check(True, "the program appears on the accessibility bus")
check(wait_for(helper_running, "the helper to take its bus name"), "the program starts the helper")
main = wait_for(lambda: frame(app, "Vidlore"), "the main window 'Vidlore'")
press(menu_item(main, "Preferences..."))
prefs = wait_for(lambda: frame(app, "Preferences"), "the window 'Preferences'")
bar = find(prefs, "Preferences", pyatspi.ROLE_TOOL_BAR)
click(find(bar, "Watch Folder", pyatspi.ROLE_CHECK_BOX), upper=False)
table = wait_for(lambda: find(prefs, "Watch Folders", pyatspi.ROLE_TABLE), "the table 'Watch Folders'")


def folder_cells():
    return [c for c in find_all(table, lambda a: a.getRole() == pyatspi.ROLE_TABLE_CELL) if c.name.startswith("/")]


rows = wait_for(lambda: len(folder_cells()) == 2 and folder_cells(), "both folders in the table 'Watch Folders'")
check(bool(rows), "the table 'Watch Folders' lists both folders")
screenshot(ARTEFACTS, "watch-folders")

program = bus_call("GetNameOwner", "org.vidlore.Vidlore").split("'")[1]
monitor = atspi_support.DBusMonitor("type='method_call',interface='org.vidlore.WatchFolderHelper1'")
select(lambda: folder_cells()[0], "the first folder")
select(lambda: folder_cells()[1], "both folders", "shift")
wait_for(lambda: all(state(r, pyatspi.STATE_SELECTED) for r in folder_cells()), "both rows to be selected")
press_named(prefs, "Remove Watch Folder", pyatspi.ROLE_PUSH_BUTTON)
check(wait_for(lambda: not folder_cells(), "the table without rows"), "both rows are gone")
# Every call the program makes for the removal is on the monitor before a
# call of this check that follows them all: the helper has answered the
# program's calls before this check's first, the program has handled those
# answers once it has settled, and its calls from them come before this
# check's second.
check(helper("GetWatchFolders").strip() in ("(@aa{sv} [],)", "([],)"), "the helper watches nothing any more")
settle()
helper("GetWatchFolders")


def calls_from(sender, text):
    return [line.split("member=")[1].split()[0] for line in text.splitlines()
            if line.startswith("method call") and "member=" in line and (" sender=%s " % sender) in line]


seen = monitor.wait_for(lambda text: len([line for line in text.splitlines() if line.startswith("method call") and
                                          " sender=%s " % program not in line]) >= 2,
                        "this check's two calls to the helper on the monitor")
monitor.stop()
calls = calls_from(program, seen)
check(calls[:3] == ["RemoveWatchFolder", "RemoveWatchFolder", "GetWatchFolders"] and
      calls.count("GetWatchFolders") == 1,
      "two remove calls, then one get-folders call: %s" % calls)

# The log level is set in both programs.
click(find(bar, "Advanced", pyatspi.ROLE_CHECK_BOX), upper=False)
level = wait_for(lambda: next(iter(find_all(prefs, lambda a: a.getRole() == pyatspi.ROLE_COMBO_BOX and
                                            a.description == "Log Level")), None), "the pop-up 'Log Level'")
choose(level, "Debug")
check(wait_for(lambda: read_settings(os.path.join(CONFIG, "Vidlore.conf")).get("VLLogLevel") == "15",
               "VLLogLevel=15 in the application's settings"),
      "Debug writes VLLogLevel=15 in the application's settings")
check(wait_for(lambda: read_settings(os.path.join(CONFIG, "VidloreWatchFolderHelper.conf")).get("VLLogLevel") == "15",
               "VLLogLevel=15 in the helper's settings"),
      "and in the helper's settings")
check(state(level, pyatspi.STATE_SHOWING), "the Advanced pane shows")

check(quit_program(process), "Quit(true) ends the program")
# No folder is watched: the autostart entry goes and the helper ends.
check(wait_for(lambda: not helper_running(), "the helper to end"), "the helper ends with the program when nothing is watched")
finish()
