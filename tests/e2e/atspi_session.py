"""What the end-to-end checks share: the program started for real on the
accessibility bus, found and driven through AT-SPI and xdotool, its D-Bus
interface, screenshots and small generated movies.

The checks run inside Xvfb and a private session bus (see run-main-window.sh).
"""
import os
import subprocess
import time

import pyatspi

failures = []


def check(condition, message):
    print(("ok    " if condition else "FAIL  ") + message, flush=True)
    if not condition:
        failures.append(message)
    return condition


def finish():
    """Prints the closing line and answers the exit code."""
    print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
    return 1 if failures else 0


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


def settings_path():
    return os.path.join(os.environ["XDG_CONFIG_HOME"], "Vidlore", "Vidlore.conf")


def settings():
    values = {}
    try:
        with open(settings_path(), encoding="utf-8") as f:
            for line in f:
                if "=" in line:
                    key, value = line.rstrip("\n").split("=", 1)
                    values[key] = value
    except OSError:
        pass
    return values


def start_accessibility_bus():
    """The accessibility bus must be up before the program starts."""
    subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                    "--method", "org.a11y.Bus.GetAddress"], check=True, capture_output=True)


def launch(vidlore, log):
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1")
    return subprocess.Popen([vidlore, "--no-helper"], env=env, stdout=log, stderr=subprocess.STDOUT)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name and app.name.lower() == "vidlore":
            return app
    return None


def find(root, name, role=None):
    return pyatspi.findDescendant(
        root, lambda a: a is not None and a.name == name and (role is None or a.getRole() == role))


def frames(app):
    return [app.getChildAtIndex(i) for i in range(app.childCount)]


def main_window(app):
    return next((f for f in frames(app) if f.name == "Vidlore"), None)


def state(acc, which):
    return acc.getState().contains(which)


def showing(acc):
    return acc is not None and state(acc, pyatspi.STATE_SHOWING)


def press(acc):
    acc.queryAction().doAction(0)


def centre(acc, upper=False):
    x, y, w, h = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return x + w // 2, y + (h // 3 if upper else h // 2)


def click(acc, modifier=None):
    x, y = centre(acc, upper=True)
    command = ["xdotool", "mousemove", str(x), str(y)]
    if modifier:
        command += ["keydown", modifier, "click", "1", "keyup", modifier]
    else:
        command += ["click", "1"]
    subprocess.run(command, check=True)


def key(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers"] + list(keys), check=True)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)


def text_of(acc):
    if acc is None:
        return None
    text = acc.queryText()
    return text.getText(0, text.characterCount)


def menu_item(window, name):
    return find(window, name, pyatspi.ROLE_MENU_ITEM)


def videos_list(window):
    return pyatspi.findDescendant(window, lambda a: a is not None and a.name == "Videos" and
                                  a.getRole() in (pyatspi.ROLE_LIST, pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE))


def items(window):
    grid = videos_list(window)
    if grid is None:
        return []
    return [grid.getChildAtIndex(i) for i in range(grid.childCount)
            if grid.getChildAtIndex(i) is not None and grid.getChildAtIndex(i).getRole() != pyatspi.ROLE_COLUMN_HEADER]


def dbus(method, *arguments, path="/org/vidlore/Vidlore", interface="org.vidlore.Vidlore1"):
    return subprocess.run(["gdbus", "call", "--session", "--dest", "org.vidlore.Vidlore", "--object-path", path,
                           "--method", interface + "." + method] + list(arguments),
                          check=True, capture_output=True, text=True).stdout


def screenshot(artefacts, name):
    xwd = os.path.join(artefacts, name + ".xwd")
    subprocess.run(["xwd", "-root", "-silent", "-out", xwd], check=True)
    if subprocess.run(["sh", "-c", "command -v xwdtopnm >/dev/null && command -v pnmtopng >/dev/null"]).returncode == 0:
        png = os.path.join(artefacts, name + ".png")
        with open(png, "wb") as out:
            subprocess.run("xwdtopnm '%s' 2>/dev/null | pnmtopng" % xwd, shell=True, stdout=out, check=True)
        os.remove(xwd)
        return png
    return xwd


def movie(folder, name, extra=()):
    """A one-second H.264/AAC movie; `extra` adds inputs or options before the output."""
    path = os.path.join(folder, name)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1",
                    "-f", "lavfi", "-i", "sine=duration=1"] + list(extra) +
                   ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path],
                   check=True)
    return path


def quit_program(process):
    dbus("Quit", "true")
    try:
        process.wait(timeout=30)
        return True
    except subprocess.TimeoutExpired:
        process.kill()
        return False
