"""The main window as a user meets it: started for real, read through the
accessibility tree (AT-SPI) and driven with it and with xdotool.

Run by run-session-checks.sh inside Xvfb and a private session bus:
    main_window.py HOME VIDLORE ARTEFACT_FOLDER
"""
import http.server
import os
import re
import subprocess
import sys
import threading

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_support import (check, dbus, find, finish, frames, gone, items, key, main_window,  # noqa: E402
                           menu_item, popup_menu_items, press, select, settings, settle, showing,
                           start_accessibility_bus, state, wait_for)
import atspi_support  # noqa: E402

HOME, VIDLORE, ARTEFACTS = sys.argv[1], sys.argv[2], sys.argv[3]
SETTINGS = atspi_support.settings_path()


# A local welcome server that records what it was asked.
requests = []


class WelcomeHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        requests.append(self.path)
        body = b"<html><body><h1>Welcome from the test server</h1></body></html>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), WelcomeHandler)
threading.Thread(target=server.serve_forever, daemon=True).start()
os.makedirs(os.path.dirname(SETTINGS), exist_ok=True)
with open(SETTINGS, "w", encoding="utf-8") as f:
    f.write("[General]\nVLWelcomeBaseURL=http://127.0.0.1:%d\n" % server.server_address[1])

atspi_support.keep_artefacts_in(ARTEFACTS)
start_accessibility_bus()
log = open(os.path.join(ARTEFACTS, "vidlore.log"), "w")


def launch():
    return atspi_support.launch(VIDLORE, log)


def toolbar_order(window):
    bar = find(window, "Toolbar", pyatspi.ROLE_TOOL_BAR)
    children = [bar.getChildAtIndex(i) for i in range(bar.childCount)]
    placed = [(c.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)[0], c.name) for c in children
              if c is not None and showing(c) and c.name]
    return [name for _, name in sorted(placed)]


def screenshot(name):
    return atspi_support.screenshot(ARTEFACTS, name)


def movie(name):
    return atspi_support.movie(HOME, name)


def video(index):
    """A finder of the grid item at `index` of the window's list."""
    return lambda: items(window)[index]


# First launch: the welcome window, fetched from the local server.
process = launch()
app = atspi_support.wait_for_application(process)
check(True, "the program appears on the accessibility bus")
welcome = wait_for(lambda: next((f for f in frames(app) if f.name and "Welcome" in f.name), None),
                   "a window named 'Welcome...'")
check(welcome is not None, "a window named 'Welcome...' opens on the first launch")
check(wait_for(lambda: "/welcome?locale=en" in requests, "the server to be asked for the welcome page"),
      "the server was asked for /welcome?locale=en")
check(wait_for(lambda: settings().get("VLWelcomeWindowShown") == "1", "VLWelcomeWindowShown=1 in the settings"),
      "the settings hold the build number")

window = wait_for(lambda: main_window(app), "the main window 'Vidlore'")
check(window is not None, "the main window is named 'Vidlore'")
placeholder = wait_for(lambda: find(window, "No Video selected", pyatspi.ROLE_LABEL), "the label 'No Video selected'")
check(showing(placeholder), "'No Video selected' is showing")
start = find(window, "Start", pyatspi.ROLE_PUSH_BUTTON)
check(start is not None and not state(start, pyatspi.STATE_SENSITIVE), "'Start' is disabled")
for name, role in (("Add", pyatspi.ROLE_PUSH_BUTTON), ("Remove", pyatspi.ROLE_PUSH_BUTTON),
                   ("Zoom", pyatspi.ROLE_SLIDER)):
    check(find(window, name, role) is not None, "'%s' exists" % name)
if welcome is not None:
    check(welcome.getRole() == pyatspi.ROLE_FRAME, "a screen reader announces the welcome window as a frame")
    # Escape closes it, once it has the keyboard.
    atspi_support.activate_window(app, welcome.name)
    key("Escape")
    check(wait_for(lambda: gone(welcome), "the welcome window to close"), "Escape closes the welcome window")

# The empty grid says how videos get into it.
hint = wait_for(lambda: next(iter(atspi_support.find_all(window, lambda a: a.getRole() == pyatspi.ROLE_LABEL and
                                                         "Drop video files" in (a.name or "") and showing(a))), None),
                "the empty grid's label 'Drop video files...'")
check(hint is not None, "the empty grid says to drop videos or choose Add")

# Two movies opened over D-Bus.
for name in ("Alpha.mp4", "Bravo.mp4"):
    dbus("OpenVideo", movie(name))
two = wait_for(lambda: len(items(window)) == 2 and items(window), "two items in the list 'Videos'")
check(bool(two), "the list 'Videos' has exactly two items")
names = [i.name for i in (two or [])]
check(len(names) == 2 and "Alpha" in names[0] and "Bravo" in names[1], "items are named by their titles: %s" % names)
check(wait_for(lambda: state(find(window, "Start", pyatspi.ROLE_PUSH_BUTTON), pyatspi.STATE_SENSITIVE),
               "'Start' to be enabled"), "'Start' is enabled once both videos are editable")

# The sidebar follows the selection.
select(video(0), "the first video")
check(wait_for(lambda: not showing(find(window, "No Video selected", pyatspi.ROLE_LABEL)),
               "the placeholder to go"), "clicking an item replaces the placeholder by the editor")
press(menu_item(window, "Show Chapters"))
select(video(1), "the second video beside the first", "ctrl")
check(wait_for(lambda: showing(find(window, "Multiple Videos selected", pyatspi.ROLE_LABEL)),
               "the label 'Multiple Videos selected'"), "two videos with the chapters editor show 'Multiple Videos selected'")
check(wait_for(lambda: settings().get("VLSidebarController") == "VLChaptersViewController",
               "VLSidebarController=VLChaptersViewController in the settings"),
      "VLSidebarController=VLChaptersViewController")
screenshot("main-window-two-videos")

# The grid's context menu is in the accessibility tree while it shows.
atspi_support.right_click(items(window)[0])
shown = wait_for(lambda: "Show in Library" in popup_menu_items(app) and popup_menu_items(app),
                 "the context menu's items in the accessibility tree")
check(all(n in (shown or []) for n in ("Show Details", "Show in File Manager", "Remove")),
      "a screen reader finds the context menu's items: %s" % shown)
key("Escape")
check(wait_for(lambda: not popup_menu_items(app), "the context menu to close"), "Escape closes the context menu")

# Show in File Manager asks the file manager to show both source files.
monitor = atspi_support.DBusMonitor("interface='org.freedesktop.FileManager1'")
press(menu_item(window, "Show in File Manager"))
seen = monitor.wait_for(lambda text: "ShowItems" in text and "Bravo.mp4" in text.split("ShowItems", 1)[1],
                        "FileManager1.ShowItems with both files on the bus")
monitor.stop()
check("Alpha.mp4" in seen.split("ShowItems", 1)[1], "Show in File Manager calls FileManager1.ShowItems with both files")

# Zoom, collapsing and the editor switch.
press(menu_item(window, "Zoom In"))
check(wait_for(lambda: settings().get("VLImageBrowserZoom") == "1.0499999523162842",
               "VLImageBrowserZoom=1.0499999523162842 in the settings"),
      "Zoom In writes VLImageBrowserZoom=1.0499999523162842")
# The shortcut reaches the main window once it has the keyboard.
atspi_support.activate_window(app, "Vidlore")
key("ctrl+alt+s")
check(wait_for(lambda: settings().get("VLSidebarCollapsed") == "true", "VLSidebarCollapsed=true in the settings"),
      "Toggle Sidebar writes VLSidebarCollapsed=true")
check(wait_for(lambda: "Sidebar" not in toolbar_order(window), "the editor switch to leave the toolbar"),
      "the editor switch leaves the toolbar")
press(menu_item(window, "Show Metadata"))
order = wait_for(lambda: "Sidebar" in toolbar_order(window) and toolbar_order(window),
                 "the editor switch back in the toolbar")
check(bool(order) and order.index("Sidebar") == 4, "'Show Metadata' puts the switch back at index 4: %s" % order)

# By keyboard alone: from the grid, Tab goes through the toolbar, the buttons
# below the grid, the zoom slider and the metadata editor (its section headers
# too) and comes back to the grid; Space opens a section.
def in_grid(acc):
    try:
        return acc is not None and (acc.name == "Videos" or (acc.parent is not None and acc.parent.name == "Videos"))
    except Exception:
        return False


focus = atspi_support.FocusTracker()
atspi_support.activate_window(app, "Vidlore")
select(video(0), "the first video")
focus.pump()
visited = []
back = False
for _ in range(60):
    reached = focus.press("Tab")
    if in_grid(reached):
        back = True
        break
    try:
        visited.append((reached.name, reached.getRoleName()) if reached is not None else (None, None))
    except Exception:
        visited.append((None, None))
names = [name for name, _ in visited]
check(back, "from the grid, Tab reaches the grid again within 60 presses (%d): %s" % (len(visited) + 1, names))
for name in ("Add", "Remove", "Zoom", "Start", "Sorting", "Advanced", "Metadata"):
    check(name in names, "Tab passes '%s'" % name)
# The metadata editor's buttons sit above its rows and come before them.
if check("Advanced Metadata Actions" in names and "Refresh Metadata" in names and "General" in names,
         "Tab passes the editor's buttons and its first header"):
    check(names.index("Advanced Metadata Actions") + 1 == names.index("Refresh Metadata") < names.index("General"),
          "Tab reaches 'Advanced Metadata Actions', then 'Refresh Metadata', then the rows: %s" % names)
# Back from the grid, Shift+Tab reaches the header sooner than Tab.
reached = None
for _ in range(60):
    reached = focus.press("shift+Tab")
    if reached is not None and reached.name == "Sorting":
        break
if check(reached is not None and reached.name == "Sorting", "Shift+Tab reaches the 'Sorting' header"):
    key("space")
    check(wait_for(lambda: "Sorting" in settings().get("NSOutlineView%20Items%20VLMetadataView", ""),
                   "'Sorting' among the open sections in the settings"),
          "Space on 'Sorting' opens it (%s)" % settings().get("NSOutlineView%20Items%20VLMetadataView"))
    focus.press("Tab")
    screenshot("main-window-keyboard")
focus.close()

# Three videos tagged "Drama", the metadata editor shown, the grid focused:
# four wheel notches over the Genre box scroll the sidebar and change no genre.
dbus("OpenVideo", movie("Charlie.mp4"))
check(bool(wait_for(lambda: len(items(window)) == 3, "three items in the list 'Videos'")), "a third video is listed")
VIDEO = "org.vidlore.Video1"


def video_property(path, name):
    return subprocess.run(["gdbus", "call", "--session", "--dest", "org.vidlore.Vidlore", "--object-path", path,
                           "--method", "org.freedesktop.DBus.Properties.Get", VIDEO, name],
                          capture_output=True, text=True).stdout


paths = re.findall(r"/org/vidlore/Vidlore/Video/\w+", dbus("ListVideos"))
check(bool(wait_for(lambda: all("true" in video_property(p, "IsEditable") for p in paths),
                   "the three videos to be editable")), "the three videos are editable")
for path in paths:
    dbus("SetValue", "metaData.genre", "<'Drama'>", path=path, interface=VIDEO)
select(video(0), "the first video")
press(menu_item(window, "Select All Videos"))
# A combo box is named by its text; its title is its description.
genre = wait_for(lambda: pyatspi.findDescendant(window, lambda a: a is not None and "Genre" in (a.name, a.description)
                                                and a.getRole() == pyatspi.ROLE_COMBO_BOX and showing(a)),
                 "the Genre box")
if check(genre is not None and len(paths) == 3, "the Genre box shows for the three videos"):
    x, y = atspi_support.centre(genre)
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "--repeat", "4", "--delay", "150", "5"],
                   check=True)
    atspi_support.input_handled()
    genres = [dbus("GetValue", "metaData.genre", path=p, interface=VIDEO).strip() for p in paths]
    check(all("'Drama'" in g for g in genres), "four wheel notches over the Genre box leave every genre: %s" % genres)
    focused = [a.getRole() for a in atspi_support.find_all(window, lambda a: state(a, pyatspi.STATE_FOCUSED))]
    check(pyatspi.ROLE_COMBO_BOX not in focused, "the wheel gives the Genre box no focus")
# The third video goes again: Remove takes what is selected.
select(video(2), "the third video")
press(find(window, "Remove", pyatspi.ROLE_PUSH_BUTTON))
check(wait_for(lambda: len(items(window)) == 2, "two items in the grid"), "two grid items are left")

# Remove one video, collapse, quit and come back.
select(video(1), "the second video")
press(find(window, "Remove", pyatspi.ROLE_PUSH_BUTTON))
check(wait_for(lambda: len(items(window)) == 1, "one item in the grid"), "one grid item is left")
listed = dbus("ListVideos")
check(listed.count("/org/vidlore/Vidlore/Video/") == 1, "ListVideos has one video")
press(menu_item(window, "Toggle Sidebar"))
check(wait_for(lambda: settings().get("VLSidebarCollapsed") == "true", "VLSidebarCollapsed=true in the settings"),
      "collapsed before quitting")
check(atspi_support.quit_program(process), "Quit(true) ends the program")

process = launch()
app = atspi_support.wait_for_application(process)
window = wait_for(lambda: main_window(app), "the main window 'Vidlore' again")
check(window is not None, "the program comes back")
check(wait_for(lambda: len(items(window)) == 1, "the one video in the grid again"), "the grid has its one video again")
check("Sidebar" not in toolbar_order(window), "the sidebar is still collapsed")
# The welcome window would be queued at launch: once the program has handled
# that, it shows or it never will.
settle()
check(not any(f.name and "Welcome" in f.name for f in frames(app)), "no welcome window on the second launch")
screenshot("main-window-relaunched")
# Start from the keyboard while a sidebar control has the focus: the video
# leaves the list and the grid has the focus.
press(menu_item(window, "Show Metadata"))
select(video(0), "the video")
name_field = wait_for(lambda: find(window, "Name", pyatspi.ROLE_TEXT), "the metadata editor's field 'Name' again")
atspi_support.activate_window(app, "Vidlore")
atspi_support.give_focus(name_field, "the field 'Name'")
key("ctrl+Return")
focused = wait_for(lambda: not state(name_field, pyatspi.STATE_FOCUSED) and next(iter(atspi_support.find_all(
    window, lambda a: state(a, pyatspi.STATE_FOCUSED) and a.getRole() != pyatspi.ROLE_FRAME)), None),
    "the focus to leave the field 'Name' after Ctrl+Return")
check(in_grid(focused), "after Ctrl+Return the grid has the focus (%s)" % focused.name)
# Once converted, the video is in the queue only: the list says where it is,
# and with nothing left to convert the button below the queue reads Start.
check(wait_for(lambda: "<uint32 1>" in dbus("Get", "org.vidlore.Vidlore1", "CompletedCount",
                                            interface="org.freedesktop.DBus.Properties"),
               "the video to be converted (CompletedCount 1)"), "the video is converted")
check(wait_for(lambda: find(window, "Start", pyatspi.ROLE_PUSH_BUTTON), "the queue's button to read 'Start'") is not None,
      "with nothing to convert the queue's button reads 'Start'")
press(menu_item(window, "Toggle Queue"))
hint = wait_for(lambda: next(iter(atspi_support.find_all(window, lambda a: a.getRole() == pyatspi.ROLE_LABEL and
                                                         "in the queue" in (a.name or "") and showing(a))), None),
                "the list's label to say the video is in the queue")
check(hint is not None and "No videos yet" not in hint.name, "the empty list says where the converted video is: %r"
      % (hint.name if hint else None))
screenshot("main-window-list-after-a-run")
check(atspi_support.quit_program(process), "Quit(true) ends the program")
server.shutdown()
finish()
