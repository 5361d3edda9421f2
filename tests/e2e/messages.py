"""What the window tells of work the user did not just ask for, as a user
meets it, run as an ordinary user with a read-only state folder:
- the list that its folder does not take is told in a notice in the window,
  and no dialog takes the next click;
- Start on a film another program changed after the user's edit reads it
  again and converts it, with the user's title and the other program's
  comment, told in one notice; no alert comes per file;
- a film whose destination the user cannot write to waits for the user's
  answer to the access question, and says so, not that a drive is slow;
- a name that is not UTF-8, handed over with an empty file, is refused in one
  message, in the program's words, naming the file by its bytes.

Run by run-session-checks.sh inside Xvfb and a private session bus:
    messages.py HOME VIDLORE ARTEFACT_FOLDER
"""
import json
import os
import re
import subprocess
import sys

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_support import (check, dbus, find, find_all, finish, frames, items, key, main_window, press,  # noqa: E402
                           showing, visible_texts, wait_for)
import atspi_support  # noqa: E402

HOME, VIDLORE, ARTEFACTS = sys.argv[1], sys.argv[2], sys.argv[3]
VIDEO = "org.vidlore.Video1"
PROPERTIES = "org.freedesktop.DBus.Properties"
if os.geteuid() != 0:
    print("SKIPPED: a read-only state folder is a bind mount, which needs root")
    sys.exit(77)
atspi_support.keep_artefacts_in(ARTEFACTS)
atspi_support.write_settings()

films = os.path.join(HOME, "Films")
os.makedirs(films)
alpha = atspi_support.movie(films, "Alpha.mp4")
beta = atspi_support.movie(films, "Beta.mp4")
gamma = atspi_support.movie(films, "Gamma.mp4")
read_only = os.path.join(HOME, "ReadOnly")
os.makedirs(read_only)
os.chmod(read_only, 0o555)
state_folder = os.path.join(os.environ["XDG_STATE_HOME"], "vidlore")
os.makedirs(state_folder)

atspi_support.start_accessibility_bus()
log = open(os.path.join(ARTEFACTS, "messages.log"), "w")


def dialogs(app):
    """The alerts and dialogs showing on the program's windows."""
    return [f for f in frames(app) if f is not None and f.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG,
                                                                        pyatspi.ROLE_FILE_CHOOSER) and showing(f)]


def notices(window, text):
    """The notices in the main window that hold `text`."""
    return find_all(window, lambda a: a.getRole() == pyatspi.ROLE_LABEL and text in (a.name or "") and showing(a))


def video_of(path):
    for video in re.findall(r"/org/vidlore/Vidlore/Video/\w+", dbus("ListVideos")):
        if path in dbus("Get", VIDEO, "FileURL", path=video, interface=PROPERTIES):
            return video
    return None


def editable(video):
    return wait_for(lambda: "true" in dbus("Get", VIDEO, "IsEditable", path=video, interface=PROPERTIES),
                    "the film to be editable")


# First launch, with a read-only state folder: an edit's save is kept
# elsewhere, told in a notice; no dialog takes the user's next click.
process = atspi_support.launch(VIDLORE, log, read_only_folder=state_folder, as_ordinary_user=True,
                               arguments=("--no-helper", gamma))
app = atspi_support.wait_for_application(process)
window = wait_for(lambda: main_window(app), "the main window 'Vidlore'")
check(wait_for(lambda: len(items(window)) == 1, "the film to be listed") is not None, "the film is listed")
gamma_video = video_of(gamma)
editable(gamma_video)
dbus("SetValue", "metaData.name", "<'Edited'>", path=gamma_video, interface=VIDEO)
saved = wait_for(lambda: notices(window, "could not be saved"), "the notice that the list could not be saved")
check(saved is not None and "kept in" in saved[0].name, "the list kept elsewhere is told in the window: %s"
      % (saved[0].name if saved else ""))
check(not dialogs(app), "no dialog opens for it")
atspi_support.screenshot(ARTEFACTS, "messages-state-folder")
atspi_support.click(find(window, "Start", pyatspi.ROLE_PUSH_BUTTON), upper=False)
check(wait_for(lambda: "<int64 0>" not in dbus("Get", VIDEO, "Status", path=gamma_video, interface=PROPERTIES),
               "the click on 'Start' to start the film") is not None, "the user's next click goes to the window")
# Removed, so that the list kept elsewhere holds nothing for the next launch.
dbus("Remove", path=gamma_video, interface=VIDEO)
check(atspi_support.quit_program(process), "Quit(true) ends the program")

# Second launch.
process = atspi_support.launch(VIDLORE, log, as_ordinary_user=True, arguments=("--no-helper", alpha, beta))
app = atspi_support.wait_for_application(process)
window = wait_for(lambda: main_window(app), "the main window 'Vidlore'")
check(wait_for(lambda: len(items(window)) == 2, "both films to be listed") is not None, "both films are listed")
alpha_video, beta_video = video_of(alpha), video_of(beta)
check(alpha_video is not None and beta_video is not None, "both films are on D-Bus")
for video in (alpha_video, beta_video):
    editable(video)
dbus("SetValue", "metaData.name", "<\"The user's title\">", path=alpha_video, interface=VIDEO)

# Another program changes Alpha after the user's edit; Beta goes to a folder
# the user cannot write to.
subprocess.run(["/usr/bin/python3", "-c", "import sys\nfrom mutagen.mp4 import MP4\nf = MP4(sys.argv[1])\n"
                "f['\\xa9cmt'] = ['A comment from elsewhere']\nf.save()", alpha], check=True)
dbus("Set", VIDEO, "Destination", "<'%s'>" % read_only, path=beta_video, interface=PROPERTIES)

# The notice takes no click: Start is pressed through the window.
atspi_support.click(find(window, "Start", pyatspi.ROLE_PUSH_BUTTON), upper=False)
asked = wait_for(lambda: next((d for d in dialogs(app) if d.name == "Allow Access to Destination Folder"), None),
                 "the question 'Allow Access to Destination Folder'")
check(asked is not None, "Start was taken and Beta's destination asks for access")
waiting = wait_for(lambda: next((item for item in items(window)
                                 if "Waiting for your answer" in (item.description or "")), None),
                   "Beta to say it waits for the user's answer")
check(waiting is not None and "drive" not in (waiting.description or ""),
      "the film waiting for the question says so, not that its drive is slow: %s"
      % (waiting.description if waiting else ""))
atspi_support.screenshot(ARTEFACTS, "messages-waiting-for-the-answer")

# Meanwhile Alpha is read again and converts, told in one notice.
changed = wait_for(lambda: notices(window, "Another program changed"), "the notice of the changed file")
check(changed is not None and "Alpha.mp4" in changed[0].name and "is converted" in changed[0].name,
      "the change is told once, in a notice: %s" % (changed[0].name if changed else ""))
check(wait_for(lambda: "<int64 5>" in dbus("Get", VIDEO, "Status", path=alpha_video, interface=PROPERTIES),
               "Alpha to be converted") is not None, "Alpha is converted after it is read again")
output = re.findall(r"'([^']*)'", dbus("Get", VIDEO, "OutputURL", path=alpha_video, interface=PROPERTIES))
tags = json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "json",
                                  output[0].replace("file://", "")], capture_output=True, text=True).stdout)
tags = {k.lower(): v for k, v in tags.get("format", {}).get("tags", {}).items()}
check(tags.get("title") == "The user's title" and tags.get("comment") == "A comment from elsewhere",
      "the output has the user's title and the other program's comment: %s" % tags)
others = [d for d in dialogs(app) if d is not asked and d.name != "Allow Access to Destination Folder"]
check(not others, "no alert came for the change: %s" % [" ".join(visible_texts(d)) for d in others])
atspi_support.screenshot(ARTEFACTS, "messages-notices")

# The question declined: Beta stays, nothing more is said.
atspi_support.activate_window(app, "Allow Access to Destination Folder")
key("Escape")
check(wait_for(lambda: atspi_support.gone(asked), "the question to close") is not None, "Escape declines the question")
check(wait_for(lambda: "<int64 0>" in dbus("Get", VIDEO, "Status", path=beta_video, interface=PROPERTIES),
               "Beta to stay pending") is not None, "Beta stays pending")

# A hand-over of a name that is not UTF-8 and of an empty file: one message.
bad = os.path.join(os.fsencode(films), b"bad\xff.mp4")
os.rename(atspi_support.movie(films, "made.mp4"), bad)
empty = os.path.join(films, "empty.mp4")
open(empty, "w").close()
subprocess.run([VIDLORE, "--no-helper", bad, empty], env=atspi_support.program_environment(), stdout=log,
               stderr=subprocess.STDOUT, check=False)
SHOWN = films + "/bad\\xFF.mp4"
told = wait_for(lambda: [d for d in dialogs(app) if any(SHOWN in t for t in visible_texts(d))],
                "the message naming %s" % SHOWN)
texts = " ".join(visible_texts(told[0])) if told else ""
check(told is not None and len(told) == 1 and "empty.mp4" in texts, "both refusals come in one message: %s" % texts)
check("is not UTF-8 text" in texts and "file:" not in texts and "%FF" not in texts
      and "would name another file" not in texts and "The file cannot be opened" not in texts,
      "the name is told one way, in the program's words: %s" % texts)
atspi_support.screenshot(ARTEFACTS, "messages-refused-name")
press(find(told[0], "OK", pyatspi.ROLE_PUSH_BUTTON))
check(atspi_support.quit_program(process), "Quit(true) ends the program")
finish()
