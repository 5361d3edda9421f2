"""The preferences window, the Rules pane with its rule sheet, the rule-file
open path and the quit question, as a user meets them: the real program under
Xvfb, read and driven through the accessibility tree and xdotool.

Run by run-session-checks.sh inside Xvfb and a private session bus:
    preferences_and_rules.py HOME VIDLORE ARTEFACT_FOLDER
"""
import json
import os
import signal
import subprocess
import sys
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_support import (centre, check, choose, click, dbus, dump, find, find_all, finish, frame, frames,  # noqa: E402
                           give_focus, gone, key, menu_item, movie, press, press_named, quit_program, read_settings,
                           screenshot, select, settle, showing, start_accessibility_bus, state, text_of, type_over,
                           type_text, wait_for)
import atspi_support  # noqa: E402

HOME, VIDLORE, ARTEFACTS = sys.argv[1], sys.argv[2], sys.argv[3]
SETTINGS = os.path.join(os.environ["XDG_CONFIG_HOME"], "Vidlore", "Vidlore.conf")
os.makedirs(os.path.dirname(SETTINGS), exist_ok=True)
with open(SETTINGS, "w", encoding="utf-8") as f:
    # No welcome window: it is the main window check's.
    f.write("[General]\nVLWelcomeWindowShown=999999999\nVLWelcomeBaseURL=http://127.0.0.1:9\n")


def settings():
    return read_settings(SETTINGS)


def combo(root, title):
    """A pop-up by its title, its name (and its description)."""
    found = find_all(root, lambda a: a.getRole() == pyatspi.ROLE_COMBO_BOX and a.name == title)
    return found[0] if found else None


def shown_item(acc):
    """The item a pop-up shows: its text."""
    return acc.queryText().getText(0, -1) if acc is not None else None


def items_of(acc):
    names = []
    for node in find_all(acc, lambda a: a.getRole() in (pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_MENU_ITEM)):
        if node.description != "separator":
            names.append(node.name)
    return names


def toolbar_labels(window):
    bar = find(window, "Preferences", pyatspi.ROLE_TOOL_BAR)
    children = [bar.getChildAtIndex(i) for i in range(bar.childCount)]
    placed = [(c.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)[0], c.name) for c in children
              if c is not None and c.name and showing(c)]
    return [name for _, name in sorted(placed)]


def cells(table):
    return [c.name for c in find_all(table, lambda a: a.getRole() == pyatspi.ROLE_TABLE_CELL)]


def cell(table, name):
    """A finder of the cell named `name` in `table`."""
    return lambda: next((c for c in find_all(table, lambda a: a.getRole() == pyatspi.ROLE_TABLE_CELL) if c.name == name),
                        None)


def select_pane(window, name):
    """Clicks a toolbar item (the toolbar's buttons take no AT-SPI action) and
    waits until it is the checked one."""
    bar = find(window, "Preferences", pyatspi.ROLE_TOOL_BAR)
    item = find(bar, name, pyatspi.ROLE_CHECK_BOX)
    click(item, upper=False)
    return wait_for(lambda: state(find(bar, name, pyatspi.ROLE_CHECK_BOX), pyatspi.STATE_CHECKED),
                    "the pane '%s' to be the checked one" % name)


def rows_whole(sheet):
    """Whether every condition row's "+" and "−" lie inside the sheet and no
    horizontal scroll bar is showing."""
    x, _, width, _ = sheet.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    buttons = find_all(sheet, lambda a: a.name in ("Add Condition", "Remove Condition") and showing(a))
    inside = all(b.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)[0] +
                 b.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)[2] <= x + width for b in buttons)
    bars = find_all(sheet, lambda a: a.getRole() == pyatspi.ROLE_SCROLL_BAR and showing(a) and
                    state(a, pyatspi.STATE_HORIZONTAL))
    return bool(buttons) and inside and not bars


def button_anywhere(app, name):
    # Newest windows first: a question is small and searched quickly.
    for window in reversed(frames(app)):
        if window is None:
            continue
        found = find(window, name, pyatspi.ROLE_PUSH_BUTTON)
        if found is not None and showing(found):
            return found
    return None


def save_through_dialog(app, target):
    """Answers the save dialog now on screen with `target`; answers the name
    it proposed."""
    dialog = wait_for(lambda: next((f for f in reversed(frames(app)) if f is not None and
                                    f.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FILE_CHOOSER) and showing(f)),
                                   None), "a save dialog")
    field = wait_for(lambda: next(iter(find_all(dialog, lambda a: a.getRole() == pyatspi.ROLE_TEXT and
                                                state(a, pyatspi.STATE_EDITABLE) and showing(a) and text_of(a))), None),
                     "the save dialog's file name field with a proposed name")
    proposed = text_of(field)
    give_focus(field, "the file name field")
    type_over(field, target)
    key("Return")
    return proposed


def launch():
    return atspi_support.launch(VIDLORE, log)


def rule_sheet(app, prefs):
    """The rule sheet on screen: a window of its own or a dialog in the preferences."""
    def shown():
        window = next((w for w in frames(app) if w is not None and w.name == "Rule" and showing(w)), None)
        return window or find(prefs, "Rule", pyatspi.ROLE_DIALOG)
    return wait_for(shown, "the sheet 'Rule'")


def open_preferences(app):
    window = wait_for(lambda: frame(app, "Vidlore"), "the main window 'Vidlore'")
    press(menu_item(window, "Preferences..."))
    return wait_for(lambda: frame(app, "Preferences"), "the window 'Preferences'")


atspi_support.keep_artefacts_in(ARTEFACTS)
start_accessibility_bus()
log = open(os.path.join(ARTEFACTS, "vidlore-preferences.log"), "w")
process = launch()
app = atspi_support.wait_for_application(process)
check(True, "the program appears on the accessibility bus")
main = wait_for(lambda: frame(app, "Vidlore"), "the main window 'Vidlore'")

# The window and its five panes.
prefs = open_preferences(app)
check(prefs is not None, "'Preferences...' opens a window 'Preferences'")
labels = wait_for(lambda: toolbar_labels(prefs))
check(labels == ["General", "Presets", "Watch Folder", "Rules", "Advanced"], "the toolbar lists %s" % labels)

# A pane button pressed through the accessibility interface, as a screen
# reader does: that pane is the one checked, General no longer.
toolbar = find(prefs, "Preferences", pyatspi.ROLE_TOOL_BAR)
presets_button = find(toolbar, "Presets", pyatspi.ROLE_CHECK_BOX)
if check(presets_button is not None, "the 'Presets' pane button exists"):
    press(presets_button)
    checked = lambda: [c.name for c in find_all(toolbar, lambda a: a.getRole() == pyatspi.ROLE_CHECK_BOX and
                                                   state(a, pyatspi.STATE_CHECKED))]
    check(wait_for(lambda: checked() == ["Presets"], "only 'Presets' to be checked"), "only 'Presets' is checked (%s)" % checked())

# General, fresh settings.
select_pane(prefs, "General")
for title, shown in (("Metadata Language", "English"), ("Country", "United States"),
                     ("TV Show Database", "TheMovieDB"), ("Destination", "Vidlore Folder")):
    box = wait_for(lambda t=title: combo(prefs, t))
    check(box is not None and shown_item(box) == shown, "'%s' shows '%s' (%s)" % (title, shown, shown_item(box)))
database = combo(prefs, "TV Show Database")
check(database is not None and items_of(database) == ["TheMovieDB", "TheTVDB"],
      "'TV Show Database' holds exactly TheMovieDB, TheTVDB")
press_named(prefs, "Optimize for Streaming", pyatspi.ROLE_CHECK_BOX)
check(wait_for(lambda: settings().get("VLVideoOptimize") == "true"), "'Optimize for Streaming' writes VLVideoOptimize=true")
choose(combo(prefs, "Metadata Language"), "German")
check(wait_for(lambda: settings().get("languageCode") == "de"), "typing 'German' writes languageCode=de")
path = dbus("OpenVideo", movie(HOME, "Alpha.mp4")).split("'")[1]
language = wait_for(lambda: "'de'" in subprocess.run(
    ["gdbus", "call", "--session", "--dest", "org.vidlore.Vidlore", "--object-path", path, "--method",
     "org.vidlore.Video1.GetValue", "metaData.languageCode"], capture_output=True, text=True).stdout,
    "metaData.languageCode 'de' of the video opened afterwards")
check(bool(language), "a video opened afterwards answers 'de' for metaData.languageCode")

# Presets.
select_pane(prefs, "Presets")
tree = wait_for(lambda: find(prefs, "Presets", pyatspi.ROLE_TREE))
selected = [c.name for c in find_all(tree, lambda a: a.getRole() == pyatspi.ROLE_TABLE_CELL and
                                     state(a, pyatspi.STATE_SELECTED))]
check(selected == ["Update Metadata"], "'Update Metadata' is selected on opening: %s" % selected)
add_preset = find(prefs, "Add Preset", pyatspi.ROLE_PUSH_BUTTON)
check(not state(add_preset, pyatspi.STATE_SENSITIVE), "'Add Preset' is off for 'Update Metadata', which cannot be copied")
select(cell(tree, "1080p"), "the preset '1080p'")
check(wait_for(lambda: state(find(prefs, "Add Preset", pyatspi.ROLE_PUSH_BUTTON), pyatspi.STATE_SENSITIVE),
               "'Add Preset' to be enabled"),
      "'Add Preset' is on for '1080p'")
press_named(prefs, "Add Preset", pyatspi.ROLE_PUSH_BUTTON)
check(wait_for(lambda: "Custom Preset" in cells(tree)), "'Add Preset' adds a row 'Custom Preset'")
check(wait_for(lambda: "VLCustomPresets" in settings()), "VLCustomPresets appears in the settings")
# Made the default of new videos, then removed: the default goes with it.
select_pane(prefs, "General")
choose(wait_for(lambda: combo(prefs, "Preset")), "Custom")
check(wait_for(lambda: shown_item(combo(prefs, "Preset")) == "Custom Preset" and "VLVideoPreset" in settings()),
      "the General pane's 'Preset' takes 'Custom Preset' at once")
select_pane(prefs, "Presets")
# Clicked where it lies (the tree does not tell it showing), then selected.
click(wait_for(cell(tree, "Custom Preset"), "the preset 'Custom Preset'"))
wait_for(lambda: state(cell(tree, "Custom Preset")(), pyatspi.STATE_SELECTED), "the preset 'Custom Preset' to be selected")
press_named(prefs, "Remove Preset", pyatspi.ROLE_PUSH_BUTTON)
check(wait_for(lambda: "Custom Preset" not in cells(tree) and "VLVideoPreset" not in settings()),
      "removing the preset that is the General default removes VLVideoPreset")

# Watch Folder, no helper: the table is filled (and enabled) without one.
select_pane(prefs, "Watch Folder")
table = wait_for(lambda: showing(find(prefs, "Watch Folders", pyatspi.ROLE_TABLE)) and
                 state(find(prefs, "Watch Folders", pyatspi.ROLE_TABLE), pyatspi.STATE_ENABLED),
                 "the table 'Watch Folders' filled (enabled)")
check(bool(table), "Watch Folder shows the table 'Watch Folders', filled without a helper")
# With --no-helper, "+" says the helper is switched off for this session.
press_named(prefs, "Add Watch Folder", pyatspi.ROLE_PUSH_BUTTON)
switched_off = wait_for(lambda: next((f for f in reversed(frames(app)) if f is not None and showing(f) and find(
    f, "The watch folder helper is switched off for this session.") is not None), None),
    "the message that the helper is switched off")
check(switched_off is not None, "'Add Watch Folder' says the helper is switched off for this session")
if switched_off is not None:
    check(find(switched_off, "Please try again later.") is None, "it does not ask to try again later")
    press_named(switched_off, "OK", pyatspi.ROLE_PUSH_BUTTON)
    check(wait_for(lambda: gone(switched_off), "the alert to close"), "OK closes the alert")

# Advanced.
select_pane(prefs, "Advanced")
level = wait_for(lambda: combo(prefs, "Log Level"))
check(level is not None and items_of(level) == ["Off", "Error", "Warning", "Info", "Debug", "Verbose", "All"],
      "'Log Level' lists Off, Error, Warning, Info, Debug, Verbose, All: %s" % (items_of(level) if level else None))
choose(level, "Debug")
check(wait_for(lambda: settings().get("VLLogLevel") == "15"), "choosing Debug writes VLLogLevel=15")
press_named(prefs, "Export Log...", pyatspi.ROLE_PUSH_BUTTON)
exported_log = os.path.join(HOME, "exported.log")
proposed = save_through_dialog(app, exported_log)
check(proposed is not None and proposed.endswith("Vidlore-%s.log" % time.strftime("%Y-%m-%d")),
      "the log export proposes Vidlore-<today>.log (%s)" % proposed)
wait_for(lambda: os.path.exists(exported_log) and os.path.getsize(exported_log) > 0, "the exported log")
with open(exported_log, encoding="utf-8", errors="replace") as f:
    head = [f.readline().rstrip("\n") for _ in range(3)]
check(head[0] == "#" * 50 and head[1].startswith("# ") and head[1].endswith(".log") and head[2] == "#" * 50,
      "the exported log starts with its file name between lines of 50 '#': %s" % head[:2])
screenshot(ARTEFACTS, "preferences-advanced")

# A rule file opened from outside: the Rules pane asks, then imports.
rule_file = os.path.join(HOME, "Bar Rule.rule")
with open(rule_file, "w", encoding="utf-8") as f:
    json.dump({"active": True, "description": "Bar Rule", "state": "VideoMetadataDidChange",
               "predicate": 'metaData.name CONTAINS[cd] "Alpha"', "rows": [{"type": "name", "value": "{show}"}]}, f)
subprocess.run(["gdbus", "call", "--session", "--dest", "org.vidlore.Vidlore", "--object-path", "/org/vidlore/Vidlore",
                "--method", "org.freedesktop.Application.Open", "['file://%s']" % rule_file.replace(" ", "%20"), "{}"],
               check=True, capture_output=True)
import_button = wait_for(lambda: button_anywhere(app, "Import"), "the question with a button 'Import'")
check(import_button is not None, "opening the rule file asks before importing ('Import')")
rules_action = find(prefs, "Rules", pyatspi.ROLE_CHECK_BOX)
check(rules_action is not None and state(rules_action, pyatspi.STATE_CHECKED), "the window shows the Rules pane")
screenshot(ARTEFACTS, "rules-import-question")
rules = find(prefs, "Rules", pyatspi.ROLE_TABLE)
check("Bar Rule" not in cells(rules), "nothing is imported before the answer")
if import_button is not None:
    press(import_button)
check(wait_for(lambda: "Bar Rule" in cells(rules), "'Bar Rule' in the table 'Rules'"), "after 'Import' the rule is listed")
check(state(find(prefs, "Metadata Changed", pyatspi.ROLE_CHECK_BOX), pyatspi.STATE_CHECKED),
      "'Metadata Changed' is the checked segment")

# Export through the save dialog: one rule, then (Alt) every user rule.
select(cell(rules, "Bar Rule"), "the rule 'Bar Rule'")
press_named(prefs, "Export Rule...", pyatspi.ROLE_PUSH_BUTTON)
one = os.path.join(HOME, "exported-one.rule")
proposed = save_through_dialog(app, one)
check(proposed is not None and proposed.endswith("Bar Rule.rule"), "export proposes 'Bar Rule.rule' (%s)" % proposed)
check(wait_for(lambda: os.path.exists(one), "the rule file %s" % one), "the rule file is written")
with open(one, encoding="utf-8") as f:
    written = f.read()
keys = sorted(json.loads(written).keys()) if written.strip().startswith("{") else None
check(keys == ["active", "description", "predicate", "rows", "state"] and "\n    " in written,
      "one rule is a pretty-printed object with the five keys: %s" % keys)
# Alt-click while the program is busy: it handles the click after Alt is
# released, and goes by the keys held at the click.
bx, by = centre(find(prefs, "Export Rule...", pyatspi.ROLE_PUSH_BUTTON))
os.kill(process.pid, signal.SIGSTOP)
subprocess.run(["xdotool", "mousemove", str(bx), str(by), "keydown", "alt", "click", "1", "keyup", "alt"], check=True)
os.kill(process.pid, signal.SIGCONT)
every = os.path.join(HOME, "exported-all.rule")
proposed = save_through_dialog(app, every)
check(proposed is not None and proposed.endswith("All Rules.rule"),
      "Alt proposes 'All Rules.rule', also when the click is handled after Alt is released (%s)" % proposed)
wait_for(lambda: os.path.exists(every), "the rule file %s" % every)
with open(every, encoding="utf-8") as f:
    exported = json.load(f)
check(isinstance(exported, list) and "Bar Rule" in [r.get("description") for r in exported] and
      len(exported) >= 6, "Alt exports every user rule as an array (%d)" % len(exported))
# Shift does the same (Alt-click is often the window manager's); a name
# without the extension gets it.
click(find(prefs, "Export Rule...", pyatspi.ROLE_PUSH_BUTTON), "shift", upper=False)
mine = os.path.join(HOME, "mine")
proposed = save_through_dialog(app, mine)
check(proposed is not None and proposed.endswith("All Rules.rule"), "Shift proposes 'All Rules.rule' (%s)" % proposed)
wait_for(lambda: os.path.exists(mine + ".rule"), "the export named 'mine' saved as 'mine.rule'")
with open(mine + ".rule", encoding="utf-8") as f:
    exported = json.load(f)
check(isinstance(exported, list) and len(exported) >= 6 and not os.path.exists(mine),
      "Shift exports every user rule, saved as 'mine.rule' (%d)" % len(exported))

# The sheet of the imported rule.
select(cell(rules, "Bar Rule"), "the rule 'Bar Rule'")
press_named(prefs, "Edit Rule", pyatspi.ROLE_PUSH_BUTTON)
sheet = rule_sheet(app, prefs)
check(sheet is not None, "'Edit Rule' opens the sheet 'Rule'")
if sheet is not None:
    with open(os.path.join(ARTEFACTS, "rule-sheet-tree.txt"), "w") as out:
        dump(sheet, out)
    description = find(sheet, "Description", pyatspi.ROLE_TEXT)
    check(description is not None and text_of(description) == "Bar Rule", "'Description' reads 'Bar Rule'")
    criterion, operator = combo(sheet, "Criterion"), combo(sheet, "Operator")
    value = find_all(sheet, lambda a: a.name == "Value" and a.getRole() == pyatspi.ROLE_TEXT)
    check(shown_item(criterion) == "Name", "the condition's criterion reads 'Name' (%s)" % shown_item(criterion))
    check(shown_item(operator) == "contains", "the operator reads 'contains' (%s)" % shown_item(operator))
    check(bool(value) and text_of(value[0]) == "Alpha", "the value reads 'Alpha'")
    pattern = find_all(sheet, lambda a: a.name == "Pattern" and a.description == "{show}")
    check(bool(pattern), "'Pattern' reads '{show}'")
    check(criterion is not None and len(items_of(criterion)) == 59,
          "'Criterion' offers 59 items (%d)" % (len(items_of(criterion)) if criterion else -1))
    screenshot(ARTEFACTS, "rule-sheet")
    check(rows_whole(sheet), "the condition row's '+' and '−' show inside the sheet, with no horizontal scroll bar")
    # Return in the pattern field ends the token typed and keeps the sheet.
    entries = find_all(pattern[0], lambda a: a.name == "Pattern Text" and a.getRole() == pyatspi.ROLE_TEXT) \
        if pattern else []
    if entries:
        give_focus(entries[-1], "the pattern field")
        type_text(" - {season")
        key("Return")
    check(wait_for(lambda: pattern[0].description == "{show} - {season}", "the pattern '{show} - {season}'") and
          showing(sheet),
          "Return in the pattern field makes the token and keeps the sheet open (%s)"
          % (pattern[0].description if pattern else None))
    # The second token dragged before the first moves it.
    faces = find_all(pattern[0], lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON) if pattern else []
    season = next((f for f in faces if f.description == "{season}"), None)
    show = next((f for f in faces if f.description == "{show}"), None)
    if season is not None and show is not None:
        sx, sy = centre(season)
        x, y, w, h = show.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(sx), str(sy), "mousedown", "1",
                        "mousemove", str(sx - 10), str(sy), "mousemove", str(x + 20), str(sy),
                        "mousemove", str(x + 2), str(sy), "mouseup", "1"], check=True)
    check(wait_for(lambda: pattern[0].description == "{season}{show} - ", "the pattern '{season}{show} - '") and
          process.poll() is None,
          "dragging '{season}' before '{show}' moves it (%s)" % (pattern[0].description if pattern else None))
    press_named(sheet, "Cancel", pyatspi.ROLE_PUSH_BUTTON)
    check(wait_for(lambda: gone(sheet), "the sheet to close"), "'Cancel' closes the sheet")
check(cells(rules).count("Bar Rule") >= 1 and "Second Rule" not in cells(rules), "'Cancel' changes nothing")

# A new rule.
press_named(prefs, "Add Rule", pyatspi.ROLE_PUSH_BUTTON)
sheet = rule_sheet(app, prefs)
check(sheet is not None, "'Add Rule' opens the sheet")
if sheet is not None:
    description = find(sheet, "Description", pyatspi.ROLE_TEXT)
    check(description is not None and text_of(description) == "New Rule", "a new rule is called 'New Rule'")
    check(rows_whole(sheet), "a new rule's condition rows show whole in the sheet")
    actions = find_all(sheet, lambda a: a.getRole() == pyatspi.ROLE_COMBO_BOX and a.description == "Action")
    check(len(actions) == 1, "a new rule has one action row (%d)" % len(actions))
    give_focus(description, "the field 'Description'")
    type_over(description, "Second Rule")
    # "Set Genre to: Comedy" typed and OK pressed by its action (as a screen
    # reader does): the focus stays in the field, the text is kept.
    if actions:
        choose(actions[0], "Set Genre")
    entry = wait_for(lambda: next(iter(find_all(sheet, lambda a: a.name == "Pattern Text" and
                                                a.getRole() == pyatspi.ROLE_TEXT and showing(a))), None),
                     "the pattern field of 'Set Genre'")
    if check(entry is not None, "'Set Genre' has a pattern field"):
        give_focus(entry, "the pattern field of 'Set Genre'")
        type_over(entry, "Comedy")
    press_named(sheet, "OK", pyatspi.ROLE_PUSH_BUTTON)
check(wait_for(lambda: "Second Rule" in cells(rules), "'Second Rule' in the table 'Rules'"),
      "'OK' lists 'Second Rule' under 'Metadata Changed'")
if sheet is not None:
    select(cell(rules, "Second Rule"), "the rule 'Second Rule'")
    press_named(prefs, "Edit Rule", pyatspi.ROLE_PUSH_BUTTON)
    again = rule_sheet(app, prefs)
    saved = find_all(again, lambda a: a.name == "Pattern" and showing(a))
    check(any(p.description == "Comedy" for p in saved),
          "the pattern typed before OK is saved: %s" % [p.description for p in saved])
    press_named(again, "Cancel", pyatspi.ROLE_PUSH_BUTTON)
    wait_for(lambda: gone(again), "the sheet to close")
click(find(prefs, "Video Loaded", pyatspi.ROLE_CHECK_BOX), upper=False)
check(wait_for(lambda: "Bar Rule" not in cells(rules) and "Second Rule" not in cells(rules),
               "the table 'Rules' without 'Bar Rule' and 'Second Rule'"), "'Video Loaded' shows neither rule")

# Quitting with an unprocessed video asks on the main window.
press(menu_item(main, "Quit"))
dont_quit = wait_for(lambda: button_anywhere(app, "Don't Quit"), "the question with a button \"Don't Quit\"")
check(dont_quit is not None, "Quit with an unsaved video asks ('Don't Quit')")
box = next((f for f in reversed(frames(app)) if f is not None and find(f, "Don't Quit", pyatspi.ROLE_PUSH_BUTTON)), None)
check(box is not None and find(box, "Vidlore has unsaved videos.") is not None, "the question names unsaved videos")
screenshot(ARTEFACTS, "quit-question")
press(dont_quit)
wait_for(lambda: gone(dont_quit), "the question to close")
settle()
check(process.poll() is None and "Video" in dbus("ListVideos"), "'Don't Quit' keeps the program and its list")
press(menu_item(main, "Quit"))
press(wait_for(lambda: button_anywhere(app, "Quit"), "the question with a button 'Quit'"))
check(wait_for(lambda: process.poll() is not None, "the program to end after 'Quit'"), "'Quit' ends the program")

# Both rules are still there after a relaunch.
process = launch()
app = atspi_support.wait_for_application(process)
check(wait_for(lambda: frame(app, "Vidlore"), "the main window 'Vidlore' again"), "the program comes back")
if app is not None:
    prefs = open_preferences(app)
    select_pane(prefs, "Rules")
    click(wait_for(lambda: find(prefs, "Metadata Changed", pyatspi.ROLE_CHECK_BOX), "the segment 'Metadata Changed'"),
          upper=False)
    rules = find(prefs, "Rules", pyatspi.ROLE_TABLE)
    check(wait_for(lambda: "Bar Rule" in cells(rules) and "Second Rule" in cells(rules),
                   "'Bar Rule' and 'Second Rule' in the table 'Rules'"), "after a relaunch both rules are listed")

    # By keyboard alone: the keys of a tabbed window switch panes, Esc closes.
    def checked_pane():
        bar = find(prefs, "Preferences", pyatspi.ROLE_TOOL_BAR)
        return next((c.name for c in find_all(bar, lambda a: a.getRole() == pyatspi.ROLE_CHECK_BOX and
                                              state(a, pyatspi.STATE_CHECKED))), None)

    atspi_support.activate_window(app, "Preferences")
    for keys, pane in (("ctrl+Next", "Advanced"), ("ctrl+Tab", "General"), ("ctrl+shift+Tab", "Advanced"),
                       ("ctrl+Prior", "Rules")):
        key(keys)
        check(wait_for(lambda p=pane: checked_pane() == p, "%s to show the %s pane" % (keys, pane)),
              "%s shows the %s pane (%s)" % (keys, pane, checked_pane()))
    # Tab reaches the pane buttons.
    key("ctrl+Next")
    reached = wait_for(lambda: checked_pane() == "Advanced", "ctrl+Next to show the Advanced pane")
    focus = atspi_support.FocusTracker()
    names = []
    while len(names) < 30 and not {"General", "Watch Folder"} <= set(names):
        names.append(getattr(focus.press("Tab"), "name", None))
    focus.close()
    check(reached and "General" in names and "Watch Folder" in names, "Tab reaches the pane buttons: %s" % names)
    key("Escape")
    check(wait_for(lambda: gone(prefs), "the preferences window to close"), "Esc closes the preferences window")
check(quit_program(process), "Quit(true) ends the program")
finish()
