"""What the end-to-end checks share: starting the program on the
accessibility bus, finding its controls by name and role, pressing them
through AT-SPI or xdotool, reading the settings, calling it over D-Bus and
keeping screenshots.

Every wait goes through `wait_for`, which waits for the condition it is given
and nothing else, under one deadline for the whole check: ctest's time-out
for it (VL_CHECK_TIMEOUT, set beside TIMEOUT in tests/CMakeLists.txt) less a
margin to end the programs and report. A wait that reaches the deadline ends
the check, saying what it waited for, with a screenshot ("gave-up"). Nothing
waits a fixed time: where a check needs the program to have done what it had
queued (to see that something did not happen), `settle()` waits for that."""
import inspect
import os
import subprocess
import sys
import threading
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402
import pyatspi  # noqa: E402

failures = []
_started = time.time()
# Seconds kept after the deadline to end the programs, keep a screenshot and
# report before ctest's own time-out.
_ENDING = 45
CHECK_TIMEOUT = float(os.environ.get("VL_CHECK_TIMEOUT", "600"))
_deadline = _started + max(CHECK_TIMEOUT - _ENDING, 30)
# The programs to end when the check gives up, and where its screenshot goes.
_programs = []
_artefacts = None

# A busy machine can take seconds to answer one accessibility call; at the
# library's default (0.8 s, 15 s after a program starts) calls would fail
# there that succeed a moment later. A single call may take this long; the
# deadline keeps that much in hand.
Atspi.set_timeout(20000, 30000)


def check(condition, message):
    print("%s%5.1fs  %s" % ("ok    " if condition else "FAIL  ", time.time() - _started, message), flush=True)
    if not condition:
        failures.append(message)
    return condition


def finish():
    print("%d failed" % len(failures))
    sys.exit(1 if failures else 0)


def keep_artefacts_in(folder):
    """Where the screenshot of a check that gives up goes."""
    global _artefacts
    _artefacts = folder


def remaining():
    """Seconds left until the check's deadline."""
    return _deadline - time.time()


def _described(predicate):
    try:
        source = inspect.getsource(predicate).strip()
    except (OSError, TypeError):
        return getattr(predicate, "__name__", repr(predicate))
    return " ".join(source.split())


def give_up(why, details=None):
    """Ends the check, saying `why` it cannot go on, with `details`."""
    check(False, "gave up after %.0f s: %s" % (time.time() - _started, why))
    if details:
        print(details, flush=True)
    if _artefacts:
        try:
            screenshot(_artefacts, "gave-up")
        except Exception as error:  # the display may be what failed
            print("no screenshot: %s" % error)
    for process in _programs:
        if process.poll() is None:
            process.kill()
            process.wait()
    finish()


def wait_for(predicate, what=None, step=0.1, details=None):
    """Waits until `predicate` answers something true and answers it. `what`
    names the condition for the report when the deadline comes first (the
    predicate's source by default); `details`, called then, adds what the
    report should show. An exception counts as not yet: the accessibility
    tree changes under the predicate while the window updates."""
    if not isinstance(what, str):
        what = None
    while True:
        try:
            value = predicate()
        except Exception:
            value = None
        if value:
            return value
        if time.time() >= _deadline:
            give_up("the check's deadline passed waiting for %s" % (what or _described(predicate)),
                    details() if details else None)
        time.sleep(step)


def read_settings(path):
    values = {}
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                if "=" in line:
                    key, value = line.rstrip("\n").split("=", 1)
                    values[key] = value
    except OSError:
        pass
    return values


def _gdbus(*arguments, address=None):
    bus = ["--address", address] if address else ["--session"]
    return subprocess.run(["gdbus", "call"] + bus + list(arguments), capture_output=True, text=True)


def accessibility_bus_address():
    reply = _gdbus("--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress")
    return reply.stdout.split("'")[1] if reply.returncode == 0 and "'" in reply.stdout else None


def _registry_children(address):
    return _gdbus("--dest", "org.a11y.atspi.Registry", "--object-path", "/org/a11y/atspi/accessible/root", "--method",
                  "org.a11y.atspi.Accessible.GetChildren", address=address)


def start_accessibility_bus():
    """Starts the accessibility bus and its registry, as a desktop session
    does before any program, and waits until both answer and this check sees
    the desktop. A program reaches the accessibility bus only if it is up
    when the program starts. The registry is started on first use; under
    load it can take longer to answer than this check's library waits for
    its first look at the desktop, which then stays empty."""
    address = wait_for(accessibility_bus_address, "the accessibility bus (org.a11y.Bus GetAddress)")
    wait_for(lambda: _registry_children(address).returncode == 0,
             "the accessibility registry to answer on %s" % address,
             details=lambda: _registry_children(address).stderr)
    wait_for(lambda: pyatspi.Registry.getDesktop(0) is not None and pyatspi.Registry.getDesktop(0).childCount >= 0,
             "this check's view of the desktop")
    return address


def accessibility_report(process=None):
    """What the accessibility bus knows, for a report: the programs the
    registry lists, whether `process` has a connection on the bus, and what
    this check sees on the desktop."""
    lines = []
    if process is not None:
        status = process.poll()
        lines.append("the program (pid %d) %s" % (process.pid, "runs" if status is None else "ended with %s" % status))
    address = accessibility_bus_address()
    lines.append("accessibility bus: %s" % address)
    if address:
        children = _registry_children(address)
        lines.append("the registry lists: %s" % (children.stdout.strip() or children.stderr.strip()))
        names = _gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                       "org.freedesktop.DBus.ListNames", address=address).stdout
        for name in [n.strip(" '") for n in names.strip("()[], \n").split(",") if n.strip(" '").startswith(":")]:
            pid = _gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                         "org.freedesktop.DBus.GetConnectionUnixProcessID", name, address=address).stdout
            if process is not None and str(process.pid) in pid.replace(",", " ").split():
                lines.append("the program is connected to it as %s" % name)
    try:
        desktop = pyatspi.Registry.getDesktop(0)
        lines.append("this check sees on the desktop: %s" %
                     [desktop.getChildAtIndex(i).name for i in range(desktop.childCount)])
    except Exception as error:
        lines.append("this check cannot read the desktop: %s" % error)
    return "\n".join("  " + line for line in lines)


def program_environment():
    return dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1")


def application(name="vidlore", pid=None):
    """The program called `name` on the desktop; with `pid`, only the one of
    that process (an earlier one may still be listed as it ends)."""
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name and app.name.lower() == name and (pid is None or app.get_process_id() == pid):
            return app
    return None


def wait_for_application(process, name="vidlore"):
    """The program `process` once it is on the accessibility bus; the check
    ends, with a report of the bus, if it ends or never appears."""
    def appeared():
        if process.poll() is not None:
            give_up("%s ended with status %s before it appeared on the accessibility bus" % (name, process.returncode),
                    accessibility_report(process))
        return application(name, process.pid)
    return wait_for(appeared, "%s on the accessibility bus" % name, details=lambda: accessibility_report(process))


def find(root, name, role=None):
    return pyatspi.findDescendant(
        root, lambda a: a is not None and a.name == name and (role is None or a.getRole() == role))


def find_all(root, predicate):
    return pyatspi.findAllDescendants(root, lambda a: a is not None and predicate(a))


def frames(app):
    return [app.getChildAtIndex(i) for i in range(app.childCount)]


def frame(app, name):
    return next((f for f in frames(app) if f is not None and f.name == name), None)


def state(acc, which):
    return acc.getState().contains(which)


def showing(acc):
    return acc is not None and state(acc, pyatspi.STATE_SHOWING)


def gone(acc):
    """Whether `acc` is no longer showing (or no longer there at all)."""
    try:
        return not showing(acc)
    except Exception:  # its node went with its window
        return True


def press(acc):
    acc.queryAction().doAction(0)


def press_named(root, name, role=None):
    """Finds and presses a control, again while the tree is still changing
    (a found node may be gone by the time it is pressed)."""
    def attempt():
        acc = find(root, name, role)
        if acc is None:
            return False
        press(acc)
        return True
    return wait_for(attempt, "the control '%s' to press" % name)


def give_focus(acc, what="the control"):
    """Gives `acc` the keyboard focus through AT-SPI and waits until it has it."""
    def focused():
        if state(acc, pyatspi.STATE_FOCUSED):
            return True
        acc.queryComponent().grabFocus()
        return False
    return wait_for(focused, "%s to have the focus" % what, step=0.2)


def centre(acc, upper=False):
    x, y, w, h = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return x + w // 2, y + (h // 3 if upper else h // 2)


def click(acc, modifier=None, upper=True):
    x, y = centre(acc, upper=upper)
    command = ["xdotool", "mousemove", str(x), str(y)]
    if modifier:
        command += ["keydown", modifier, "click", "1", "keyup", modifier]
    else:
        command += ["click", "1"]
    subprocess.run(command, check=True)


def select(item, what, modifier=None, upper=True):
    """Clicks the list item or table cell `item` (or what the function `item`
    answers: a view rebuilt under the check gives new nodes), with
    `modifier` held ("ctrl" adds it to the selection, "shift" extends the
    selection to it), as a user selects it, once it shows; then waits until
    it is selected, the current item of its view, and the view has the
    keyboard. A key, or a press of a control that acts on the selection,
    sent before that would reach what was selected before, or nothing.
    Answers the item."""
    find_item = item if callable(item) else (lambda: item)
    shown = wait_for(lambda: (lambda node: node if showing(node) else None)(find_item()), "%s to show" % what)
    # No window manager runs here, so a click does not make its window the
    # active one, as it would for a user: a window that came up while
    # another had the keyboard would take the click but never the keys.
    window = _window_of(shown)
    if window is not None and window.name and not state(window, pyatspi.STATE_ACTIVE):
        activate_window(window.getApplication(), window.name)
    click(shown, modifier, upper=upper)

    def selected():
        node = find_item()
        view = node.parent if node is not None else None
        if not (state(node, pyatspi.STATE_SELECTED) and state(node, pyatspi.STATE_FOCUSED) and
                view is not None and state(view, pyatspi.STATE_FOCUSED)):
            return None
        # A plain click selects its row alone: one already selected before
        # with others is not yet the click's doing.
        return node if modifier or _selected_alone(view, node) else None

    def report():
        try:
            node = find_item()
            view = node.parent
            table = view.queryTable()
            return "  it is %sselected, %scurrent; its view %shas the keyboard; the selected rows %s" % (
                "" if state(node, pyatspi.STATE_SELECTED) else "not ", "" if state(node, pyatspi.STATE_FOCUSED) else "not ",
                "" if state(view, pyatspi.STATE_FOCUSED) else "not ", list(table.getSelectedRows()))
        except Exception as error:  # a node gone, or a view that tells no rows
            return "  (%s)" % error
    return wait_for(selected, "%s to be selected, with the keyboard in its view" % what, details=report)


def _window_of(acc):
    """The program's top-level window that holds `acc`, or None."""
    while acc is not None and acc.parent is not None and acc.parent.getRole() != pyatspi.ROLE_APPLICATION:
        acc = acc.parent
    return acc if acc is not None and acc.parent is not None else None


def _selected_alone(view, node):
    """Whether `node`, selected, is in the one row selected in `view` (true
    where the view tells no rows). By count: a tree's rows are not numbered
    as its children are."""
    try:
        table = view.queryTable()
    except NotImplementedError:
        return True
    return len(set(table.getSelectedRows())) <= 1


def key(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers"] + list(keys), check=True)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "30", text], check=True)


def type_over(field, text):
    """Types `text` over all of `field`, which has the keyboard focus, and
    waits until the field reads it. Keys reach the program through the
    display, while presses through AT-SPI and calls over D-Bus reach it
    through the buses: without this wait the next of those (a button, a
    read of a value) can overtake the keys still queued."""
    key("ctrl+a")
    type_text(text)
    wait_for(lambda: text_of(field) == text, "the field '%s' to read %r" % (field.name, text),
             details=lambda: "  it reads %r" % (_reading(field),))
    return field


def _reading(acc):
    try:
        return text_of(acc)
    except Exception:  # its node went with its editor
        return None


def reads(acc, text):
    """Waits until `acc` reads `text` (a field or pop-up the program fills
    once it has applied a value); answers whether it does."""
    return bool(wait_for(lambda: text_of(acc) == text, "'%s' to read %r" % (acc.name, text),
                         details=lambda: "  it reads %r" % (_reading(acc),)))


def activate_window(app, title):
    """Gives the window titled `title` the keyboard (as a click on it would)
    and waits until it is the active one."""
    def active():
        window = frame(app, title)
        if window is not None and state(window, pyatspi.STATE_ACTIVE):
            return window
        # No window manager runs here: the focus is set directly.
        subprocess.run(["xdotool", "search", "--name", "^%s$" % title, "windowfocus", "--sync"], capture_output=True)
        return None
    return wait_for(active, "the window '%s' to be active" % title, step=0.3)


def choose(popup, text):
    """Focuses a pop-up and types an item's name, as a keyboard user does:
    a click opens its list, Escape closes it and leaves the focus on it.
    Waits until the pop-up shows an item that begins with `text`, so that
    nothing sent after can overtake the keys.

    A pop-up takes keys as one search only while each comes within the
    keyboard interval (Qt: 0.4 s) of the one before; a busy program can take
    longer between two of them and search anew with the rest ("Debug" ends on
    "Error"). A user then types the name again, and so does this, while the
    pop-up shows another item: keys that come on top of a search that found
    the item find nothing and leave it. A pop-up whose node goes (its row
    rebuilt for the item chosen) has taken the choice; the caller waits for
    what the choice brings."""
    what = "the pop-up '%s'" % popup.name
    click(popup, upper=False)
    wait_for(lambda: state(popup, pyatspi.STATE_EXPANDED), what + " to open its list")
    key("Escape")
    wait_for(lambda: not state(popup, pyatspi.STATE_EXPANDED) and state(popup, pyatspi.STATE_FOCUSED),
             what + " to close its list and keep the focus")
    type_text(text)
    polls = [0]

    def shown():
        try:
            if text_of(popup).lower().startswith(text.lower()):
                return True
        except Exception:  # the choice rebuilt the pop-up's row, and its node went with it
            return True
        polls[0] += 1
        if polls[0] % 20 == 0:
            type_text(text)
        return False
    wait_for(shown, what + " to show an item beginning with %r" % text,
             details=lambda: "  it shows %r" % (_reading(popup),))


def menu_item(window, name):
    return find(window, name, pyatspi.ROLE_MENU_ITEM)


def popup_menu_items(app):
    """The names of the items of the pop-up menus open on screen (a context
    menu, a button's menu), which the tree lists beside the program's windows."""
    menus = [f for f in frames(app) if f is not None and f.getRole() in (pyatspi.ROLE_POPUP_MENU, pyatspi.ROLE_MENU)
             and showing(f)]
    return [m.getChildAtIndex(i).name for m in menus for i in range(m.childCount)]


def right_click(acc):
    x, y = centre(acc, upper=True)
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "3"], check=True)


def text_of(acc):
    try:
        text = acc.queryText()
        return text.getText(0, text.characterCount)
    except NotImplementedError:
        return acc.name


def gdbus_call(*arguments, check=True):
    """gdbus call on the session bus, its answer awaited until the check's
    deadline (gdbus alone gives up after 25 s)."""
    return subprocess.run(["gdbus", "call", "--session", "--timeout", str(max(int(remaining()), 1))] + list(arguments),
                          check=check, capture_output=True, text=True).stdout


def dbus(method, *arguments, path="/org/vidlore/Vidlore", interface="org.vidlore.Vidlore1"):
    return gdbus_call("--dest", "org.vidlore.Vidlore", "--object-path", path, "--method", interface + "." + method,
                      *arguments)


def settle():
    """Waits until the program has handled what it had queued before this
    call (a window it shows at launch, a question, the events of keys and
    clicks already delivered): two calls over D-Bus, one after the other. The
    program handles a call in its event loop after what was queued before
    it arrived; the second starts only once the first is answered, so
    whatever the first may have overtaken was queued before the second."""
    dbus("ListVideos")
    dbus("ListVideos")


def input_handled():
    """Waits until the program has handled the keys and clicks sent to it so
    far (and what they queued): it handles the events of its display in
    order, so once Zoom In, pressed by key after them, has changed the zoom
    in the settings, it has handled them too. Needs the main window to have
    the keyboard."""
    zoom = settings().get("VLImageBrowserZoom")
    key("ctrl+equal")
    wait_for(lambda: settings().get("VLImageBrowserZoom") != zoom, "Zoom In, pressed by key after the input, to take")
    settle()


class DBusMonitor:
    """dbus-monitor on the session bus with `rules`, its output collected in
    the background; ready once it monitors."""

    def __init__(self, *rules):
        self.lines = []
        self._process = subprocess.Popen(["dbus-monitor", "--session"] + list(rules), stdout=subprocess.PIPE,
                                         stderr=subprocess.DEVNULL, text=True)
        _programs.append(self._process)
        threading.Thread(target=self._read, daemon=True).start()
        # A monitor's first message is the bus naming it (NameAcquired).
        wait_for(lambda: self.lines, "dbus-monitor to monitor the session bus")

    def _read(self):
        for line in self._process.stdout:
            self.lines.append(line)

    def text(self):
        return "".join(self.lines)

    def wait_for(self, predicate, what):
        """Waits until `predicate` holds for the text seen so far; answers
        that text."""
        def seen():
            text = self.text()
            return predicate(text) and text
        return wait_for(seen, what)

    def stop(self):
        self._process.terminate()
        self._process.wait()
        return self.text()


def screenshot(folder, name):
    xwd = os.path.join(folder, name + ".xwd")
    subprocess.run(["xwd", "-root", "-silent", "-out", xwd], check=True)
    if subprocess.run(["sh", "-c", "command -v xwdtopnm >/dev/null && command -v pnmtopng >/dev/null"]).returncode == 0:
        png = os.path.join(folder, name + ".png")
        with open(png, "wb") as out:
            subprocess.run("xwdtopnm '%s' 2>/dev/null | pnmtopng" % xwd, shell=True, stdout=out, check=True)
        os.remove(xwd)
        return png
    return xwd


def movie(folder, name, extra=(), seconds=1):
    """An H.264/AAC movie (one second by default); `extra` adds inputs or options before the output."""
    path = os.path.join(folder, name)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=160x120:rate=10:duration=%d" % seconds,
                    "-f", "lavfi", "-i", "sine=duration=%d" % seconds] + list(extra) +
                   ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path],
                   check=True)
    return path


def settings_path():
    return os.path.join(os.environ["XDG_CONFIG_HOME"], "Vidlore", "Vidlore.conf")


def settings():
    return read_settings(settings_path())


def write_settings(general=""):
    """The program's settings, the welcome window already shown; `general`
    adds lines to the [General] group."""
    os.makedirs(os.path.dirname(settings_path()), exist_ok=True)
    with open(settings_path(), "w", encoding="utf-8") as f:
        f.write("[General]\nVLWelcomeWindowShown=1\n" + general)


PERMISSION_OVERRIDES = "-dac_override,-dac_read_search,-fowner"


def launch(vidlore, log, read_only_folder=None, as_ordinary_user=False, arguments=("--no-helper",)):
    """The program; with `read_only_folder`, that folder is a read-only bind
    mount in a mount namespace of the program's own (root only; nothing
    outside the program sees it, and it ends with the program). With
    `as_ordinary_user`, root's rights to override file permissions are
    dropped, so that a folder without write permission is one to it too.
    A check that gives up ends it."""
    command = [vidlore] + list(arguments)
    if as_ordinary_user and os.geteuid() == 0:
        command = ["setpriv", "--inh-caps", PERMISSION_OVERRIDES, "--bounding-set", PERMISSION_OVERRIDES] + command
    if read_only_folder:
        command = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                   'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" "$0" && exec "$@"',
                   read_only_folder] + command
    process = subprocess.Popen(command, env=program_environment(), stdout=log, stderr=subprocess.STDOUT)
    _programs.append(process)
    return process


def visible_texts(root):
    """Every name, description and text of `root` and the showing nodes under
    it. A node that goes while it is read, or that its program cannot give
    (a list filling under the walk), is left out; hidden ones are not walked."""
    texts = []

    def visit(acc, depth):
        try:
            if acc is None or (acc is not root and not showing(acc)):
                return
            texts.extend([acc.name or "", acc.description or ""])
            try:
                texts.append(text_of(acc) or "")
            except Exception:
                pass
            children = [acc.getChildAtIndex(i) for i in range(acc.childCount)] if depth < 40 else []
        except Exception:
            return
        for child in children:
            visit(child, depth + 1)
    visit(root, 0)
    return [t for t in texts if t]


def quit_program(process):
    """Quit(true) over D-Bus; true when the program has ended."""
    try:
        dbus("Quit", "true")
    except subprocess.CalledProcessError as error:
        check(False, "Quit(true) is answered: %s" % error.stderr.strip())
        process.kill()
        process.wait()
        return False
    return wait_for(lambda: process.poll() is not None, "the program to end after Quit(true)") is not None


def main_window(app):
    return next((f for f in frames(app) if f is not None and f.name == "Vidlore"), None)


def videos_list(window):
    return pyatspi.findDescendant(window, lambda a: a is not None and a.name == "Videos" and
                                  a.getRole() in (pyatspi.ROLE_LIST, pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE))


def items(window):
    grid = videos_list(window)
    if grid is None:
        return []
    return [grid.getChildAtIndex(i) for i in range(grid.childCount)
            if grid.getChildAtIndex(i) is not None and grid.getChildAtIndex(i).getRole() != pyatspi.ROLE_COLUMN_HEADER]


class FocusTracker:
    """Follows the keyboard focus through the accessibility events, which is
    far quicker than searching the tree for the focused node after each key."""

    def __init__(self):
        from gi.repository import GLib
        self._context = GLib.MainContext.default()
        self.events = 0
        self.focused = None
        pyatspi.Registry.registerEventListener(self._on_focus, "object:state-changed:focused")

    def _on_focus(self, event):
        if event.detail1:
            self.focused = event.source
            self.events += 1

    def pump(self):
        """Handles the events that have arrived."""
        while self._context.pending():
            self._context.iteration(False)

    def press(self, *keys):
        """Presses keys that move the focus and answers the node that has it
        after them (the last one that took it)."""
        seen = self.events

        def moved():
            self.pump()
            return self.events != seen
        key(*keys)
        wait_for(moved, "the focus to move on %s" % "+".join(keys), step=0.02)
        # A control and its item (a list and its current row) may both
        # announce the focus, one after the other while the program handles
        # the key. The answer to a call to the program comes after both.
        try:
            self.focused.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        except Exception:  # a node gone already, or one without extents: answered all the same
            pass
        self.pump()
        return self.focused

    def close(self):
        pyatspi.Registry.deregisterEventListener(self._on_focus, "object:state-changed:focused")


def dump(acc, out, depth=0):
    """The tree below `acc`, one line per node (for writing checks)."""
    if acc is None:
        return
    try:
        out.write("%s%s '%s' [%s]\n" % ("  " * depth, acc.getRoleName(), acc.name, acc.description))
        for i in range(acc.childCount):
            dump(acc.getChildAtIndex(i), out, depth + 1)
    except Exception as error:  # a node that went away
        out.write("%s(gone: %s)\n" % ("  " * depth, error))
