"""The sidebar editors as a user meets them: two movies opened over D-Bus,
edited through the accessibility tree (AT-SPI) and xdotool, and the edits
read back from the program's D-Bus interface.

Run by run-session-checks.sh inside Xvfb and a private session bus:
    editors.py HOME VIDLORE ARTEFACT_FOLDER
"""
import base64
import gzip
import os
import re
import subprocess
import sys
import threading
import xmlrpc.server

import pyatspi

import atspi_support
from atspi_support import (check, click, dbus, find, finish, gone, items, key, main_window, menu_item, press,
                           press_named, reads, select, settings_path, showing, start_accessibility_bus, state, text_of,
                           type_over, type_text, wait_for)

HOME, VIDLORE, ARTEFACTS = sys.argv[1], sys.argv[2], sys.argv[3]
VIDEO = "org.vidlore.Video1"


def titled_movie(name, title):
    """A 12-second movie titled `title` with the chapters "Opening" (0 s), "Middle" (4 s) and "Ending" (8 s)."""
    metadata = os.path.join(HOME, name + ".txt")
    with open(metadata, "w", encoding="utf-8") as f:
        f.write(";FFMETADATA1\ntitle=%s\n" % title)
        for start, end, chapter in ((0, 4000, "Opening"), (4000, 8000, "Middle"), (8000, 12000, "Ending")):
            f.write("[CHAPTER]\nTIMEBASE=1/1000\nSTART=%d\nEND=%d\ntitle=%s\n" % (start, end, chapter))
    return atspi_support.movie(HOME, name, ["-i", metadata, "-map", "0", "-map", "1", "-map_metadata", "2",
                                            "-map_chapters", "2"], seconds=12)


def control(root, title, role=None):
    """A row control by its title: its accessible name, or (pop-ups, named by
    their current item) its description."""
    return pyatspi.findDescendant(root, lambda a: a is not None and (a.name == title or a.description == title) and
                                  (role is None or a.getRole() == role) and showing(a))


class SubtitleService(xmlrpc.server.SimpleXMLRPCServer):
    """The subtitle service on a local port: one search result, whose download
    is a small SubRip file; every call is recorded."""

    SUBTITLE = b"1\n00:00:00,100 --> 00:00:00,900\nHello there\n\n"

    def __init__(self):
        super().__init__(("127.0.0.1", 0), logRequests=False, allow_none=True)
        self.RequestHandlerClass.rpc_paths = ("/xml-rpc",)
        self.calls = []

    def _dispatch(self, method, params):
        self.calls.append((method, params))
        if method == "LogIn":
            return {"status": "200 OK", "token": "TOKEN"}
        if method == "SearchSubtitles":
            return {"status": "200 OK", "data": [{
                "IDSubtitleFile": "77", "IDSubtitle": "7", "IDMovie": "3", "SubFormat": "srt",
                "SubLanguageID": "eng", "ISO639": "en", "LanguageName": "English", "MovieName": "Show",
                "SubFileName": "Show.S02E05.srt", "SubBad": "0", "SubDownloadsCnt": "12"}]}
        if method == "DownloadSubtitles":
            data = base64.b64encode(gzip.compress(self.SUBTITLE)).decode("ascii")
            return {"status": "200 OK", "data": [{"idsubtitlefile": "77", "data": data}]}
        return {"status": "200 OK"}


def property_of(path, name):
    return subprocess.run(["gdbus", "call", "--session", "--dest", "org.vidlore.Vidlore", "--object-path", path,
                           "--method", "org.freedesktop.DBus.Properties.Get", VIDEO, name],
                          check=True, capture_output=True, text=True).stdout


def get_value(path, key_path):
    return dbus("GetValue", key_path, path=path, interface=VIDEO)


def file_name(path):
    return property_of(path, "FileName")


def replace_text(field, text, end_key="Tab"):
    # A row scrolled out of the sidebar takes the focus as a keyboard user
    # would give it; a visible one is clicked.
    x, y = atspi_support.centre(field)
    wx, wy, ww, wh = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if wx <= x < wx + ww and wy <= y < wy + wh - 40:
        click(field)
        wait_for(lambda: state(field, pyatspi.STATE_FOCUSED), "the field '%s' to take the focus" % field.name)
    else:
        atspi_support.give_focus(field, "the field '%s'" % field.name)
    type_over(field, text)
    key(end_key)


subtitles = SubtitleService()
threading.Thread(target=subtitles.serve_forever, daemon=True).start()
os.makedirs(os.path.dirname(settings_path()), exist_ok=True)
with open(settings_path(), "w", encoding="utf-8") as f:
    f.write("[General]\nVLWelcomeWindowShown=1099511627776\n\n[Services]\nOpenSubtitles\\BaseURL=http://127.0.0.1:%d/\n"
            % subtitles.server_address[1])
# Destinations the program cannot write: a folder without write permission
# (the program runs without root's right to override it), where access can
# be granted elsewhere, and, as root, a read-only mount of the program's own,
# where no grant helps.
LOCKED = os.path.join(HOME, "Locked Destination")
os.makedirs(LOCKED)
os.chmod(LOCKED, 0o555)
as_root = os.geteuid() == 0
READ_ONLY = os.path.join(HOME, "Read-Only Destination")
os.makedirs(READ_ONLY)
# Where the first video is written: only there may its output appear.
OUT = os.path.join(HOME, "Out")
os.makedirs(OUT)
atspi_support.keep_artefacts_in(ARTEFACTS)
start_accessibility_bus()
log = open(os.path.join(ARTEFACTS, "vidlore-editors.log"), "w")
process = atspi_support.launch(VIDLORE, log, read_only_folder=READ_ONLY if as_root else None, as_ordinary_user=True)
app = atspi_support.wait_for_application(process)
window = wait_for(lambda: main_window(app), "the main window 'Vidlore'")
check(True, "the main window appears on the accessibility bus")

# The file name agrees with the title: the built-in rules name a movie after its file.
for name, title in (("Alpha Movie.mp4", "Alpha Movie"), ("Beta Movie.mp4", "Beta Movie")):
    dbus("OpenVideo", titled_movie(name, title))
check(bool(wait_for(lambda: len(items(window)) == 2)), "two videos are listed")
check(bool(wait_for(lambda: state(find(window, "Start", pyatspi.ROLE_PUSH_BUTTON), pyatspi.STATE_SENSITIVE),
                   "'Start' to be enabled")), "both videos become editable")
paths = re.findall(r"/org/vidlore/Vidlore/Video/\w+", dbus("ListVideos"))
check(len(paths) == 2, "ListVideos names both videos: %s" % paths)
first = paths[0] if paths else ""
second = paths[1] if len(paths) > 1 else ""



def video(index):
    """A finder of the grid item at `index` (-1: the last)."""
    return lambda: items(window)[index]


def cell(name):
    """A finder of the table cell named `name`."""
    return lambda: find(window, name, pyatspi.ROLE_TABLE_CELL)


def edit_cell(name, text):
    """Selects the cell `name`, opens its editor with F2 and types `text`
    over what it holds, then Return, which takes the text and keeps the
    editor open with the keyboard (end_edit closes it)."""
    select(cell(name), "the cell '%s'" % name)
    key("F2")
    key("ctrl+a")
    type_text(text)
    key("Return")


def end_edit():
    """Escape closes the open cell editor; the table has the keyboard again
    once it is closed (a click on the cell would reach the editor)."""
    key("Escape")
    wait_for(lambda: state(find(window, "Chapters", pyatspi.ROLE_TABLE), pyatspi.STATE_FOCUSED),
             "the cell editor to close and the table 'Chapters' to have the keyboard")


# One video, the metadata editor.
select(video(0), "the first video")
press(menu_item(window, "Show Metadata"))
name = wait_for(lambda: control(window, "Name", pyatspi.ROLE_TEXT))
check(bool(wait_for(lambda: text_of(name) == "Alpha Movie")), "'Name' reads 'Alpha Movie': %r" % text_of(name))
for group in ("General", "Cast & Crew", "Sorting", "Advanced"):
    check(find(window, group) is not None, "the group header '%s' exists" % group)
for title in ("Season Number", "Tagline", "Video Kind", "Definition", "Content Rating"):
    check(control(window, title) is not None, "the control '%s' exists" % title)
# A screen reader hears a pop-up's label as its name and its item as its text,
# and the text field inside the Genre box by its name.
for title, shown in (("Video Kind", "Movie"), ("Definition", "SD")):
    box = find(window, title, pyatspi.ROLE_COMBO_BOX)
    check(box is not None and reads(box, shown), "the pop-up named '%s' reads '%s'" % (title, shown))
check(wait_for(lambda: find(window, "Genre", pyatspi.ROLE_TEXT), "the text field 'Genre'") is not None,
      "the Genre text field is named 'Genre'")
check(find(window, "Cast _Crew") is None and not any("Cast _Crew" in t for t in atspi_support.visible_texts(window)),
      "no header reads 'Cast _Crew'")

# The wheel over the "Video Kind" pop-up, the focus in the grid: the sidebar
# scrolls and the kind stays.
kind_before = get_value(first, "metaData.videoKind")
video_kind = control(window, "Video Kind", pyatspi.ROLE_COMBO_BOX)
if check(video_kind is not None and showing(video_kind), "the 'Video Kind' pop-up shows"):
    select(video(0), "the first video")
    x, y = atspi_support.centre(video_kind)
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "--repeat", "6", "--delay", "80", "5"], check=True)
    atspi_support.input_handled()
    check(get_value(first, "metaData.videoKind") == kind_before,
          "six wheel steps over the unfocused pop-up leave metaData.videoKind: %s" % get_value(first, "metaData.videoKind").strip())

replace_text(name, "Edited Title")
check(bool(wait_for(lambda: "'Edited Title'" in get_value(first, "metaData.name"))),
      "a name typed and Tab reaches the video: %s" % get_value(first, "metaData.name").strip())
replace_text(control(window, "Season Number", pyatspi.ROLE_TEXT), "3")
check(bool(wait_for(lambda: re.search(r"\b3\b", get_value(first, "metaData.seasonNumber")))),
      "a season number typed and Tab reaches the video: %s" % get_value(first, "metaData.seasonNumber").strip())
replace_text(control(window, "Tagline", pyatspi.ROLE_TEXT), "A short tagline")
check(bool(wait_for(lambda: "A short tagline" in get_value(first, "metaData.shortDescription"))),
      "a tagline typed and Tab reaches the video: %s" % get_value(first, "metaData.shortDescription").strip())

# Both videos: differing values show empty; an edit reaches both.
select(video(1), "the second video beside the first", "ctrl")
check(bool(wait_for(lambda: text_of(control(window, "Name", pyatspi.ROLE_TEXT)) == "")),
      "with both videos selected 'Name' is empty")
press(find(window, "Sorting"))
studio = wait_for(lambda: control(window, "Studio", pyatspi.ROLE_TEXT))
check(studio is not None, "opening 'Sorting' shows 'Studio'")
if studio is not None:
    replace_text(studio, "Test Studio")
    check(bool(wait_for(lambda: all("Test Studio" in get_value(p, "metaData.studio") for p in paths))),
          "a studio typed and Tab reaches both videos")
check("'Edited Title'" in get_value(first, "metaData.name"), "the first video's name is unchanged")
atspi_support.screenshot(ARTEFACTS, "metadata-editor-two-videos")

# The search popover of the name row.
select(video(0), "the first video alone")
wait_for(lambda: text_of(control(window, "Name", pyatspi.ROLE_TEXT)) == "Edited Title")
press(menu_item(window, "Find..."))
search = wait_for(lambda: find(app, "Search", pyatspi.ROLE_TEXT))
check(search is not None and reads(search, "Edited Title"), "'Find...' opens a popup whose 'Search' reads the name")
failure = wait_for(lambda: next((t for t in atspi_support.visible_texts(app) if "Services/TheMovieDB/ApiKey" in t), None))
check(failure is not None, "without an API key the search says so: %r" % failure)
# Escape reaches the popup once it has the keyboard.
wait_for(lambda: state(find(app, "Search", pyatspi.ROLE_TEXT), pyatspi.STATE_FOCUSED), "the popup's 'Search' to have the keyboard")
key("Escape")
check(bool(wait_for(lambda: not showing(find(app, "Search", pyatspi.ROLE_TEXT)), "the popup to close")),
      "Escape closes the popup")


def check_button_menu(button_name, expected):
    """Opens the menu of the button `button_name` with a click and checks that
    a screen reader finds its items (`expected` among them); Escape closes it."""
    button = wait_for(lambda: find(window, button_name), "the button '%s'" % button_name)
    click(button, upper=False)
    shown = wait_for(lambda: expected[-1] in atspi_support.popup_menu_items(app) and atspi_support.popup_menu_items(app),
                     "the items of the menu of '%s' in the accessibility tree" % button_name)
    check(all(name in (shown or []) for name in expected),
          "a screen reader finds the items of the menu of '%s': %s" % (button_name, shown))
    key("Escape")
    check(wait_for(lambda: not atspi_support.popup_menu_items(app), "the menu of '%s' to close" % button_name),
          "Escape closes the menu of '%s'" % button_name)


check_button_menu("Advanced Metadata Actions", ["Load Metadata from Filename", "Merge Metadata from File", "Execute Rules"])

# Chapters.
press(menu_item(window, "Show Chapters"))
opening = wait_for(lambda: find(window, "Opening", pyatspi.ROLE_TABLE_CELL))
check(opening is not None and find(window, "Ending", pyatspi.ROLE_TABLE_CELL) is not None,
      "the chapter cells 'Opening' and 'Ending' show")
middle = find(window, "Middle", pyatspi.ROLE_TABLE_CELL)
add = find(window, "Add Chapter", pyatspi.ROLE_PUSH_BUTTON)
if check(add is not None and middle is not None, "'Add Chapter' and the cell 'Middle' exist"):
    # A title typed and confirmed with Return survives the next button.
    edit_cell("Middle", "Typed Title")
    # Pressed through AT-SPI, the button must not overtake the keys.
    wait_for(lambda: find(window, "Typed Title", pyatspi.ROLE_TABLE_CELL), "the cell 'Typed Title'")
    press(add)
    check(bool(wait_for(lambda: find(window, "Chapter 4", pyatspi.ROLE_TABLE_CELL))), "'Add Chapter' adds 'Chapter 4'")
    check(find(window, "Typed Title", pyatspi.ROLE_TABLE_CELL) is not None and
          find(window, "Middle", pyatspi.ROLE_TABLE_CELL) is None, "the typed title is still in the table")
    # 12 s with chapters at 0/4/8: the new one halfway to the end.
    check(find(window, "00:00:10.000", pyatspi.ROLE_TABLE_CELL) is not None, "'Chapter 4' starts at 10 s")
    # Delete in the chapter table removes the chapter, never the video.
    select(cell("Chapter 4"), "the cell 'Chapter 4'")
    wait_for(lambda: state(find(window, "Remove Chapter", pyatspi.ROLE_PUSH_BUTTON), pyatspi.STATE_SENSITIVE),
             "'Remove Chapter' to be enabled for the selected chapter")
    key("Delete")
    check(bool(wait_for(lambda: find(window, "Chapter 4", pyatspi.ROLE_TABLE_CELL) is None, "'Chapter 4' to go")),
          "Delete in the chapter table removes 'Chapter 4'")
    check(len(re.findall(r"/Video/", dbus("ListVideos"))) == 2, "Delete in the chapter table leaves both videos")
    # A time past the movie's end is refused in its cell, which says why.
    four = find(window, "00:00:04.000", pyatspi.ROLE_TABLE_CELL)
    if check(four is not None, "the cell '00:00:04.000' shows"):
        edit_cell("00:00:04.000", "05:00:00.000")
        refused = wait_for(lambda: next((c for c in pyatspi.findAllDescendants(
            window, lambda a: a is not None and a.getRole() == pyatspi.ROLE_TABLE_CELL and
            "past the end" in (a.description or "")) if c.name == "00:00:04.000"), None),
            "the cell '00:00:04.000' to say the time is past the end")
        check(refused is not None and find(window, "05:00:00.000", pyatspi.ROLE_TABLE_CELL) is None,
              "05:00:00.000 on a 12 s movie is refused, the cell keeps 00:00:04.000 and says why: %r"
              % (refused.description if refused else None))
        end_edit()

    # A comma before the milliseconds, as subtitle files write them, keeps them.
    four = find(window, "00:00:04.000", pyatspi.ROLE_TABLE_CELL)
    if check(four is not None, "the cell '00:00:04.000' shows again"):
        edit_cell("00:00:04.000", "00:00:05,250")
        check(wait_for(lambda: find(window, "00:00:05.250", pyatspi.ROLE_TABLE_CELL), "the cell '00:00:05.250'") is not None,
              "00:00:05,250 is taken as 00:00:05.250")

check_button_menu("Add Chapters Every", ["Every 5 Minutes", "Every 30 Minutes"])

# Details.
press(menu_item(window, "Show Details"))
field = wait_for(lambda: control(window, "Filename", pyatspi.ROLE_TEXT))
if check(field is not None, "'Filename' exists"):
    # A name that would climb out of the destination or hide the file is
    # shown as it will be written.
    replace_text(field, "../escaped/name.m4v")
    check(bool(wait_for(lambda: "'escapedname.m4v'" in file_name(first))),
          "'../escaped/name.m4v' typed and Tab gives FileName 'escapedname.m4v': %s" % file_name(first).strip())
    check(bool(wait_for(lambda: text_of(control(window, "Filename", pyatspi.ROLE_TEXT)) == "escapedname.m4v",
                        "the field 'Filename' to read 'escapedname.m4v'")),
          "the field shows 'escapedname.m4v'")
for title in ("Preset", "Destination"):
    check(control(window, title) is not None, "the control '%s' exists" % title)

# Tracks.
press(menu_item(window, "Show Tracks"))
headers = wait_for(lambda: [a.name for a in pyatspi.findAllDescendants(
    window, lambda a: a is not None and a.name and (a.name.startswith("H.264") or a.name.startswith("AAC"))
    and showing(a))])
check(any(h.startswith("H.264") for h in headers or []) and any(h.startswith("AAC") for h in headers or []),
      "the tracks editor has groups headed 'H.264...' and 'AAC...': %s" % headers)
optimize = control(window, "Optimize", pyatspi.ROLE_CHECK_BOX)
if check(optimize is not None, "the 'Optimize' check box exists"):
    atspi_support.give_focus(optimize, "the check box 'Optimize'")
    key("Delete")
    atspi_support.input_handled()
    check(len(re.findall(r"/Video/", dbus("ListVideos"))) == 2, "Delete on the focused 'Optimize' leaves both videos")
atspi_support.screenshot(ARTEFACTS, "tracks-editor")

# The subtitle search of a TV episode: its series and episode, a result
# downloaded, attached and written into the output.
for key_path, value in (("metaData.videoKind", "<int64 10>"), ("metaData.show", "<'Show'>"),
                        ("metaData.seasonNumber", "<uint64 2>"), ("metaData.episodeNumber", "<uint64 5>")):
    dbus("SetValue", key_path, value, path=first, interface=VIDEO)
press(find(window, "Search Subtitles", pyatspi.ROLE_PUSH_BUTTON))
search = wait_for(lambda: find(app, "Search", pyatspi.ROLE_TEXT))
check(search is not None and reads(search, "Show S02E05"), "the subtitle search opens with 'Show S02E05'")
result = wait_for(lambda: find(app, "Show.S02E05.srt", pyatspi.ROLE_TABLE_CELL))
if check(result is not None, "the search lists the service's result: %s" % [m for m, _ in subtitles.calls]):
    click(result)
    ok = wait_for(lambda: find(app, "OK", pyatspi.ROLE_PUSH_BUTTON), "the popup's 'OK'")
    wait_for(lambda: state(ok, pyatspi.STATE_SENSITIVE), "the popup's 'OK' to be enabled")
    press(ok)
    check(bool(wait_for(lambda: not showing(find(app, "Search", pyatspi.ROLE_TEXT)))), "OK closes the popup")
    check(any(method == "DownloadSubtitles" for method, _ in subtitles.calls), "the chosen subtitle is downloaded")
    check(bool(wait_for(lambda: control(window, "Text Encoding"))), "a subtitle track joins the tracks editor")
    atspi_support.gdbus_call("--dest", "org.vidlore.Vidlore", "--object-path", first, "--method",
                             "org.freedesktop.DBus.Properties.Set", VIDEO, "Destination", "<'%s'>" % OUT)
    dbus("Start", path=first, interface=VIDEO)
    check(bool(wait_for(lambda: "<int64 5>" in property_of(first, "Status"), "the video's status 5 (finished)")),
          "the video is processed")
    written = os.listdir(OUT)
    check(written == ["escapedname.m4v"], "the destination holds 'escapedname.m4v' and nothing hidden: %s" % written)
    check(not os.path.exists(os.path.join(HOME, "escaped")) and
          not any(n.startswith("..") for n in os.listdir(HOME) + os.listdir(os.path.dirname(HOME))),
          "nothing is written outside the destination")
    output = re.search(r"'(?:file://)?([^']+)'", property_of(first, "OutputURL"))
    streams = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                              output.group(1) if output else ""], capture_output=True, text=True).stdout.split()
    check("mov_text" in streams, "the output has a mov_text stream: %s" % streams)
    chapters = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "chapter_tags=title:chapter=start_time",
                               "-of", "csv=p=0", output.group(1) if output else ""],
                              capture_output=True, text=True).stdout
    check("Typed Title" in chapters, "the typed chapter title is in the output: %r" % chapters)
    # Written at the video frame nearest to it (10 frames a second), not at 5 s.
    typed_start = next((float(line.split(",")[0]) for line in chapters.splitlines() if line.endswith("Typed Title")), 0)
    check(abs(typed_start - 5.25) <= 0.1, "the chapter time typed with a comma keeps its milliseconds in the output: %r"
          % chapters)

# Start with a destination that cannot be written: a window-modal chooser
# names it; Cancel leaves the video pending with an error shown.
atspi_support.gdbus_call("--dest", "org.vidlore.Vidlore", "--object-path", second, "--method",
                         "org.freedesktop.DBus.Properties.Set", VIDEO, "Destination", "<'%s'>" % LOCKED)
# The processed video has left the grid for the queue: the other one is last.
select(video(-1), "the last video")
press(menu_item(window, "Show Details"))
starting = subprocess.Popen(["gdbus", "call", "--session", "--timeout", str(int(atspi_support.remaining())),
                             "--dest", "org.vidlore.Vidlore", "--object-path", second,
                             "--method", VIDEO + ".Start"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
chooser = wait_for(lambda: next((f for f in atspi_support.frames(app) if f is not None and
                                 f.name == "Allow Access to Destination Folder"), None),
                   "the chooser 'Allow Access to Destination Folder'")
if check(chooser is not None, "the chooser 'Allow Access to Destination Folder' opens"):
    named = wait_for(lambda: "Locked Destination" in (chooser.description or "") or pyatspi.findDescendant(
        chooser, lambda a: a is not None and "Locked Destination" in ((a.name or "") + (a.description or ""))),
        "the chooser's text naming the destination")
    check(bool(named), "its text names the destination: %s"
          % [t for t in atspi_support.visible_texts(chooser) if "/" in t][:5])
    atspi_support.screenshot(ARTEFACTS, "allow-access-chooser")
    press_named(chooser, "Cancel", pyatspi.ROLE_PUSH_BUTTON)
    check(bool(wait_for(lambda: gone(chooser) or
                        not any(f is not None and f.name == "Allow Access to Destination Folder"
                                for f in atspi_support.frames(app)), "the chooser to close")), "Cancel closes the chooser")
wait_for(lambda: starting.poll() is not None, "the answer to Start")
check("<int64 0>" in property_of(second, "Status"), "the video is still pending: %s" % property_of(second, "Status").strip())
# Why it did not start: the video's ErrorText (the details' "Details" group
# and the grid badge show it; the screenshot is kept with the artefacts).
error_text = re.search(r"<['\"](.*)['\"]>", property_of(second, "ErrorText"))
error_text = error_text.group(1) if error_text else ""
check("Locked Destination" in error_text, "ErrorText names the destination: %r" % error_text)

if as_root:
    # A read-only file system: no grant of access helps, so Start says why
    # in an alert instead of asking for access.
    atspi_support.gdbus_call("--dest", "org.vidlore.Vidlore", "--object-path", second,
                             "--method", "org.freedesktop.DBus.Properties.Set", VIDEO, "Destination",
                             "<'%s'>" % READ_ONLY)
    atspi_support.gdbus_call("--dest", "org.vidlore.Vidlore", "--object-path", second, "--method", VIDEO + ".Start")

    def read_only_alert():
        for f in atspi_support.frames(app):
            if f is not None and f.getRole() == pyatspi.ROLE_ALERT and showing(f) and \
                    any("Read-only file system" in t for t in atspi_support.visible_texts(f)):
                return f
        return None
    alert = wait_for(read_only_alert, "an alert saying 'Read-only file system'")
    if check(alert is not None, "Start onto a read-only file system opens an alert saying so"):
        texts = [t for t in atspi_support.visible_texts(alert) if "Read-only" in t]
        check(any("Beta Movie" in t and READ_ONLY in t for t in texts),
              "the alert names the video and the destination: %s" % texts[:1])
        atspi_support.screenshot(ARTEFACTS, "read-only-destination-alert")
        press_named(alert, "OK", pyatspi.ROLE_PUSH_BUTTON)
        check(bool(wait_for(lambda: gone(alert), "the alert to close")), "OK closes the alert")
    check(not any(f is not None and f.name == "Allow Access to Destination Folder" for f in atspi_support.frames(app)),
          "no access chooser opens for it")
    check("<int64 0>" in property_of(second, "Status"), "the video stays pending")
    check("Read-only file system" in property_of(second, "ErrorText"),
          "ErrorText says why: %s" % property_of(second, "ErrorText").strip())


def pending_items():
    """The pending video's grid item (the processed one may have brought up the queue)."""
    return [i for i in items(window) if "Beta Movie" in (i.name or "")]


if not pending_items():
    press(menu_item(window, "Toggle Queue"))
wait_for(pending_items, "the pending video's grid item")
select(lambda: pending_items()[-1], "the pending video")
press(menu_item(window, "Show Details"))
# The details open their "Details" group to show why.
reason = "Read-only file system" if as_root else "Locked Destination"
shown_reason = wait_for(lambda: next((t for t in atspi_support.visible_texts(window) if reason in t and "/" in t), None),
                        "the details to show '%s'" % reason)
check(shown_reason is not None, "the details show why the video did not start: %r" % shown_reason)
# A path too long for the sidebar is cut in the middle; the whole of it is
# the control's description (and tool tip).
source = wait_for(lambda: pyatspi.findDescendant(window, lambda a: a is not None and a.name == "Input" and
                                                 a.description and showing(a)), "the row 'Input' with its path")
check(source is not None and (source.description or "").endswith("/Beta Movie.mp4") and
      (source.description or "").startswith(HOME), "'Input' carries the whole source path: %r"
      % (source.description if source else None))
atspi_support.screenshot(ARTEFACTS, "start-error-details")

# No text names an error domain or a code.
leaks = [t for t in atspi_support.visible_texts(app) if any(w in t for w in ("NSCocoaErrorDomain", "Domain=", "Code="))]
check(not leaks, "no visible text names an error domain or code: %s" % leaks)

# Delete with the focus in the grid removes the selected video.
select(video(-1), "the last video")
wait_for(lambda: state(atspi_support.find(window, "Start", pyatspi.ROLE_PUSH_BUTTON), pyatspi.STATE_SHOWING),
         "the button 'Start' to show")
key("Delete")
check(bool(wait_for(lambda: len(re.findall(r"/Video/", dbus("ListVideos"))) == 1, "one video left in ListVideos")),
      "Delete with the focus in the grid removes the video")

check(atspi_support.quit_program(process), "Quit(true) ends the program")
subtitles.shutdown()
sys.exit(finish())
