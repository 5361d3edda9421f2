"""What the end-to-end checks share: starting the program on the
accessibility bus, finding its controls by name and role, pressing them
through AT-SPI or xdotool, reading the settings, calling it over D-Bus and
keeping screenshots."""
import os
import subprocess
import sys
import time

import pyatspi

failures = []
_started = time.time()


def check(condition, message):
    print("%s%5.1fs  %s" % ("ok    " if condition else "FAIL  ", time.time() - _started, message), flush=True)
    if not condition:
        failures.append(message)
    return condition


def finish():
    print("%d failed" % len(failures))
    sys.exit(1 if failures else 0)


# A program starting beside a full test run can take long to reach the
# accessibility bus.
LAUNCH_TIMEOUT = 90


def wait_for(predicate, timeout=20.0, step=0.1):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            value = predicate()
        except Exception:  # the tree changes under us while the window updates
            value = None
        if value:
            return value
        time.sleep(step)
    return None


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


def start_accessibility_bus():
    # The accessibility bus must be up before the program starts.
    subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                    "--method", "org.a11y.Bus.GetAddress"], check=True, capture_output=True)


def program_environment():
    return dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1")


def application(name="vidlore"):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name and app.name.lower() == name:
            return app
    return None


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


def press(acc):
    acc.queryAction().doAction(0)


def press_named(root, name, role=None, timeout=10.0):
    """Finds and presses a control, again while the tree is still changing
    (a found node may be gone by the time it is pressed)."""
    def attempt():
        acc = find(root, name, role)
        if acc is None:
            return False
        press(acc)
        return True
    return bool(wait_for(attempt, timeout))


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


def key(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers"] + list(keys), check=True)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "30", text], check=True)


def menu_item(window, name):
    return find(window, name, pyatspi.ROLE_MENU_ITEM)


def text_of(acc):
    try:
        text = acc.queryText()
        return text.getText(0, text.characterCount)
    except NotImplementedError:
        return acc.name


def dbus(method, *arguments, path="/org/vidlore/Vidlore", interface="org.vidlore.Vidlore1"):
    return subprocess.run(["gdbus", "call", "--session", "--dest", "org.vidlore.Vidlore", "--object-path", path,
                           "--method", interface + "." + method] + list(arguments),
                          check=True, capture_output=True, text=True).stdout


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


PERMISSION_OVERRIDES = "-dac_override,-dac_read_search,-fowner"


def launch(vidlore, log, read_only_folder=None, as_ordinary_user=False):
    """The program; with `read_only_folder`, that folder is a read-only bind
    mount in a mount namespace of the program's own (root only; nothing
    outside the program sees it, and it ends with the program). With
    `as_ordinary_user`, root's rights to override file permissions are
    dropped, so that a folder without write permission is one to it too."""
    command = [vidlore, "--no-helper"]
    if as_ordinary_user and os.geteuid() == 0:
        command = ["setpriv", "--inh-caps", PERMISSION_OVERRIDES, "--bounding-set", PERMISSION_OVERRIDES] + command
    if read_only_folder:
        command = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                   'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" "$0" && exec "$@"',
                   read_only_folder] + command
    return subprocess.Popen(command, env=program_environment(), stdout=log, stderr=subprocess.STDOUT)


def visible_texts(root):
    """Every name, description and text of `root` and the showing nodes under it."""
    for _ in range(10):
        try:
            texts = []
            for acc in [root] + find_all(root, showing):
                texts += [acc.name or "", acc.description or ""]
                try:
                    texts.append(text_of(acc) or "")
                except Exception:  # a node gone while it is read
                    pass
            return [t for t in texts if t]
        except Exception:  # the tree changed under the walk: walk again
            time.sleep(0.2)
    return []


def quit_program(process):
    """Quit(true) over D-Bus; true when the program has ended within 30 s."""
    try:
        dbus("Quit", "true")
        process.wait(timeout=30)
        return True
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired):
        process.kill()
        process.wait()
        return False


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

    def pump(self, seconds):
        deadline = time.time() + seconds
        while time.time() < deadline:
            while self._context.pending():
                self._context.iteration(False)
            time.sleep(0.02)

    def press(self, *keys, timeout=3.0):
        """Presses the keys and answers the node that has the focus after them
        (the last one that took it; the same node when the focus stayed)."""
        seen = self.events
        key(*keys)
        deadline = time.time() + timeout
        while self.events == seen and time.time() < deadline:
            self.pump(0.05)
        # A control and its item (a list and its current row) may both
        # announce the focus: take the last.
        self.pump(0.15)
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
