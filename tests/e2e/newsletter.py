"""The newsletter question as a user meets it: the real program under Xvfb,
read and driven through the accessibility tree, a local stand-in for the
mailing-list service recording the sign-up.

Run by run-session-checks.sh inside Xvfb and a private session bus:
    newsletter.py HOME VIDLORE ARTEFACT_FOLDER
Four launches of a few seconds each: the 20th with a subscribed answer, the
20th again without network, then the 21st and the 10th, which ask nothing.
"""
import base64
import http.server
import json
import os
import socket
import sys
import threading

import pyatspi

from atspi_support import check, failures, find, frames, gone, settle, start_accessibility_bus, wait_for
import atspi_support

HOME, VIDLORE, ARTEFACTS = sys.argv[1], sys.argv[2], sys.argv[3]
SETTINGS = atspi_support.settings_path()
API_KEY = "0123456789abcdef0123456789abcdef-us7"
QUESTION = "Welcome to Vidlore!"
read_settings = atspi_support.settings


def write_settings(launch_count, base_url, mail=None):
    os.makedirs(os.path.dirname(SETTINGS), exist_ok=True)
    with open(SETTINGS, "w", encoding="utf-8") as f:
        f.write("[General]\nVLLaunchCount=%d\nVLWelcomeWindowShown=1\n" % launch_count)
        if mail is not None:
            f.write("VLMail=%s\n" % mail)
        f.write("\n[Services]\nNewsletter\\BaseURL=%s\nNewsletter\\ListID=list42\nNewsletter\\ApiKey=%s\n"
                % (base_url, API_KEY))


# The stand-in for the mailing-list service: every member is already known.
requests = []


class ListHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        requests.append((self.path, body, self.headers.get("Authorization")))
        reply = json.dumps({"title": "Member Exists", "status": 400,
                            "detail": "x@y.z is already a list member."}).encode()
        self.send_response(400)
        self.send_header("Content-Type", "application/problem+json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), ListHandler)
threading.Thread(target=server.serve_forever, daemon=True).start()
SERVICE = "http://127.0.0.1:%d/" % server.server_address[1]
# A port nothing listens on: the connection is refused.
closed = socket.socket()
closed.bind(("127.0.0.1", 0))
REFUSED = "http://127.0.0.1:%d/" % closed.getsockname()[1]
closed.close()

atspi_support.keep_artefacts_in(ARTEFACTS)
start_accessibility_bus()
log = open(os.path.join(ARTEFACTS, "vidlore-newsletter.log"), "w")


def question(app):
    return next((f for f in frames(app) if f is not None and f.name == QUESTION), None)


def program_log():
    folder = os.path.join(os.environ["XDG_STATE_HOME"], "vidlore", "logs")
    text = ""
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
            text += f.read()
    with open(log.name, encoding="utf-8", errors="replace") as f:
        return text + f.read()


def screenshot(name):
    atspi_support.screenshot(ARTEFACTS, name)


def run_launch(name, launch_count, base_url, mail=None):
    """Starts the program with the stored launch count; answers the program
    and the question window (None when none came). The question is queued
    when the launch has finished: once the program has handled what it
    queued then, it shows or it never will."""
    write_settings(launch_count, base_url, mail)
    process = atspi_support.launch(VIDLORE, log)
    app = atspi_support.wait_for_application(process)
    check(True, name + ": the program appears on the accessibility bus")
    wait_for(lambda: atspi_support.main_window(app), name + ": the main window 'Vidlore'")
    settle()
    return process, question(app)


def quit_program(process):
    check(atspi_support.quit_program(process), "Quit(true) ends the program")


def join(window, address=None):
    field = wait_for(lambda: find(window, "Email Address", pyatspi.ROLE_TEXT), "the question's field 'Email Address'")
    text = field.queryText()
    current = text.getText(0, text.characterCount)
    if address is not None:
        field.queryEditableText().setTextContents(address)
    button = find(window, "Join", pyatspi.ROLE_PUSH_BUTTON)
    check(find(window, "Later", pyatspi.ROLE_PUSH_BUTTON) is not None and
          find(window, "Don't ask again", pyatspi.ROLE_PUSH_BUTTON) is not None,
          "the buttons 'Later' and \"Don't ask again\" are there")
    button.queryAction().doAction(0)
    return current


# Launch 20, the service already holds the address.
process, window = run_launch("launch 20", 19, SERVICE)
check(window is not None, "launch 20 shows '%s'" % QUESTION)
if window is not None:
    screenshot("newsletter-question")
    join(window, "x@y.z")
    check(wait_for(lambda: requests, "the sign-up request at the service") is not None, "'Join' sends the sign-up")
    if requests:
        path, body, authorization = requests[0]
        check(path == "/3.0/lists/list42/members/", "the sign-up goes to /3.0/lists/<id>/members/ (%s)" % path)
        check(json.loads(body) == {"email_address": "x@y.z", "status": "subscribed"},
              "the body is the member (%r)" % body)
        expected = "Basic " + base64.b64encode(("api:" + API_KEY).encode()).decode()
        check(authorization == expected, "basic authorization with user 'api' and the key")
    # The answer stores two keys, one after the other.
    # Both read at once: the file may be written between two reads, and a
    # key not written yet is absent, not empty.
    stored = wait_for(lambda: (lambda settings: "VLAskedForMail" in settings and settings.get("VLMail") and settings)(
                      read_settings()), "the answer's settings (VLAskedForMail, VLMail)")
    check(stored.get("VLAskedForMail") == "true", "'Member Exists' settles the question")
    check(stored.get("VLMail") == "x@y.z", "'Member Exists' stores the address")
    check(wait_for(lambda: gone(window), "the question to close"), "the question closes once answered")
quit_program(process)

# Launch 20 again, without network: only the address is kept, a new one
# typed over the last.
process, window = run_launch("launch 20 offline", 19, REFUSED, mail="x@y.z")
check(window is not None, "launch 20 without a settled question asks again")
if window is not None:
    prefilled = join(window, "later@y.z")
    check(prefilled == "x@y.z", "the last address is prefilled (%r)" % prefilled)
    check(wait_for(lambda: "Failed to subscribe to Newsletter: " in program_log(), "the failure in the log") is not None,
          "the refused connection is logged")
    stored = wait_for(lambda: read_settings().get("VLMail") == "later@y.z" and read_settings(),
                      "VLMail=later@y.z in the settings")
    check("VLAskedForMail" not in stored, "a refused connection keeps the address and does not settle the question")
quit_program(process)

for name, count in (("launch 21", 20), ("launch 10", 9)):
    process, window = run_launch(name, count, SERVICE)
    check(window is None, name + " asks nothing")
    quit_program(process)

log.close()
text = program_log()
check(API_KEY not in text and "x@y.z" not in text and "later@y.z" not in text,
      "neither the key nor an address reaches the log")
print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
