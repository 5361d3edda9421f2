#!/usr/bin/env python3
"""The cost budget seen from outside, on every route that reads outside bytes.

usage: budget-route-check.py BUILD_DIR WORK_DIR

Makes the hostile files (make-hostile-files.py) and takes the fuzz corpora
(tests/fuzz/corpus), then runs each file through every route that reads its
kind of bytes, one process per run: opening it in the application
(vidlore-tool open), the tool's tags, structure check, update, optimise and
convert, chapter pictures (a conversion with chapters), subtitle, chapter and
cover import (files dropped on a video, and update --attach/--chapters),
mkv-walk where the tool has it, and service replies (vl-services-probe
read-reply). A run fails the check when its peak resident memory (the
process's maximum resident set, from wait4) less the route's own peak on a
small ordinary file exceeds the file's budget: 4 bytes per byte of the file
plus 64 MiB, and what its streams declare (a MiB a stream for up to 256,
13 bytes a pixel of the largest picture up to 8K, as
CostBudget::allowDeclared grants, read here by ffprobe); or when its processor time (user and system, from wait4)
exceeds the file's time budget, 10 s and a second per 16 MiB, plus a fixed
start-up allowance (START_UP_SECONDS: the most a route takes on an ordinary
file, with room). Processor time, not wall time: the machine may be loaded.
Whether the run opened the file or refused it does not matter; what it spent
does. A run still going after its wall-time limit (blocked) fails too. The
files whose timing jumps must also convert into outputs that ffprobe reads
as long as the source plays (TIMING_JUMPS).

Runs two at a time (CI has two cores). Exits 1 and lists the runs over their
budget; 0 when every run held it.
"""
import concurrent.futures
import itertools
import json
import os
import resource
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
HOSTILE = os.path.join(HERE, 'make-hostile-files.py')
CORPUS = os.path.join(ROOT, 'tests', 'fuzz', 'corpus')
MIB = 1 << 20
# What a route takes of processor time on a small ordinary file (starting the
# program, loading FFmpeg and Qt, writing a copy), with room: measured at
# 0.3 s at most (convert), and checked on each run of the check.
START_UP_SECONDS = 2.0
# A run blocked rather than spinning is ended after this much wall time.
WALL_LIMIT = 120


def limits(cpu_seconds):
    def apply():
        # A run that spends without bound (a regression) stops at 8 GB, and
        # just past its processor time, instead of taking the machine.
        resource.setrlimit(resource.RLIMIT_AS, (8 << 30, 8 << 30))
        soft = int(cpu_seconds) + 2
        resource.setrlimit(resource.RLIMIT_CPU, (soft, soft + 2))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    return apply


# The largest picture and the most streams that earn an allowance
# (CostBudget::largestAllowedPicture, mostAllowedStreams).
LARGEST_ALLOWED_PICTURE = 139264 * 256
MOST_ALLOWED_STREAMS = 256


def declared_allowance(path):
    """What the file's streams add to its budget, as ffprobe sees them in the headers (it probes as
    little as it may); 0 where ffprobe cannot read them within bounds (a hostile file)."""
    def bounded():
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        resource.setrlimit(resource.RLIMIT_CPU, (20, 21))
    try:
        result = subprocess.run(['ffprobe', '-v', 'quiet', '-probesize', '32', '-analyzeduration', '0', '-of', 'json',
                                 '-show_entries',
                                 'stream=codec_type,width,height:stream_disposition=attached_pic', path],
                                capture_output=True, text=True, timeout=30, preexec_fn=bounded)
        streams = json.loads(result.stdout or '{}').get('streams', [])
    except (subprocess.TimeoutExpired, ValueError):
        return 0
    streams = [s for s in streams if not s.get('disposition', {}).get('attached_pic')]
    pictures = [s.get('width', 0) * s.get('height', 0) for s in streams if s.get('codec_type') == 'video']
    largest = max([p for p in pictures if p <= LARGEST_ALLOWED_PICTURE], default=0)
    return min(len(streams), MOST_ALLOWED_STREAMS) * MIB + 13 * largest


def budget(size, allowance=0):
    return 4 * size + 64 * MIB + allowance


def time_budget(size):
    """The file's processor time in seconds, as the programs reckon it (whole milliseconds)."""
    return 10 + size // ((16 * MIB) // 1000) / 1000


def hostile(*arguments):
    subprocess.run([sys.executable, HOSTILE, *map(str, arguments)], check=True)


class Check:
    def __init__(self, build, work):
        self.work = work
        self.tool = os.path.join(build, 'tests', 'tools', 'vlmedia-tool')
        self.app = os.path.join(build, 'tests', 'tools', 'vidlore-tool')
        self.probe = os.path.join(build, 'tests', 'tools', 'vl-services-probe')
        self.env = dict(os.environ, QT_QPA_PLATFORM='offscreen', HOME=os.path.join(work, 'home'),
                        XDG_CONFIG_HOME=os.path.join(work, 'home', 'config'),
                        XDG_DATA_HOME=os.path.join(work, 'home', 'data'),
                        XDG_CACHE_HOME=os.path.join(work, 'home', 'cache'),
                        XDG_STATE_HOME=os.path.join(work, 'home', 'state'))
        os.makedirs(os.path.join(work, 'home'), exist_ok=True)
        help_text = subprocess.run([self.tool], capture_output=True, text=True).stderr
        self.has_mkv_walk = 'mkv-walk' in help_text
        self.counter = itertools.count(1)  # runs are made from two threads

    def scratch(self, name):
        folder = os.path.join(self.work, 'runs', str(next(self.counter)))
        os.makedirs(folder, exist_ok=True)
        return os.path.join(folder, name)

    def copy(self, path, name=None):
        target = self.scratch(name or os.path.basename(path))
        shutil.copyfile(path, target)
        return target

    def peak(self, command, cpu_limit=START_UP_SECONDS):
        """The run's maximum resident set in bytes, its processor seconds (user and system), its wall
        seconds, and whether it ended within the wall-time limit."""
        started = time.monotonic()
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env,
                                   cwd=self.work, preexec_fn=limits(cpu_limit))
        deadline = started + WALL_LIMIT
        ended = True
        while True:
            pid, _, usage = os.wait4(process.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                process.kill()
                _, _, usage = os.wait4(process.pid, 0)
                ended = False
                break
            time.sleep(0.02)
        return usage.ru_maxrss * 1024, usage.ru_utime + usage.ru_stime, time.monotonic() - started, ended

    # Each route: a name and what to run on a file (made afresh per run, so
    # that writing routes get their own copy).
    def movie_routes(self, chapters):
        out = lambda: self.scratch('out.m4v')
        return {
            'open': lambda f: [self.app, 'open', f],
            'tags': lambda f: [self.tool, '--no-sink', 'tags', f],
            'check': lambda f: [self.tool, '--no-sink', 'mp4', 'damaged', f],
            'update': lambda f: [self.tool, '--no-sink', 'update', '--preset', 'VLPresetUpdate', '--title', 'Budget',
                                 self.copy(f)],
            'optimise': lambda f: [self.tool, '--no-sink', 'mp4', 'optimise', self.copy(f)],
            # A movie the preset cannot convert is updated in place instead.
            'convert': lambda f: [self.tool, '--no-sink', 'convert', '--preset', 'VLPresetPassthrough', self.copy(f),
                                  out()],
            'chapter pictures': lambda f: [self.tool, '--no-sink', 'convert', '--preset', 'VLPresetPassthrough',
                                           '--chapters', chapters, self.copy(f), out()],
        }

    def side_routes(self, movie, option):
        routes = {'drop': lambda f: [self.app, 'import', movie, f]}
        if option:
            routes['update ' + option] = lambda f: [self.tool, '--no-sink', 'update', '--preset', 'VLPresetUpdate',
                                                    option, f, self.copy(movie)]
        return routes


def corpus_files(target):
    folder = os.path.join(CORPUS, target)
    return sorted(os.path.join(folder, name) for name in os.listdir(folder)) if os.path.isdir(folder) else []


def strip_selector(path, work, extensions):
    """A fuzz input whose first byte picks its form, as a file of that form."""
    data = open(path, 'rb').read()
    if not data:
        return None
    extension = extensions[data[0] % len(extensions)]
    if extension is None:
        return None
    out = os.path.join(work, 'corpus', os.path.basename(path) + '.' + extension)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    open(out, 'wb').write(data[1:])
    return out


def named(path, work, extension):
    out = os.path.join(work, 'corpus', os.path.basename(path) + '.' + extension)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    shutil.copyfile(path, out)
    return out


def picture_name(path, work):
    data = open(path, 'rb').read()
    extension = 'png' if data.startswith(b'\x89PNG') else 'jpg' if data.startswith(b'\xff\xd8') else 'gif' \
        if data.startswith(b'GIF') else 'bmp' if data.startswith(b'BM') else 'tiff'
    out = os.path.join(work, 'corpus', os.path.basename(path) + '.' + extension)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    shutil.copyfile(path, out)
    return out


def main(arguments):
    if len(arguments) != 2:
        sys.exit(__doc__)
    build, work = map(os.path.abspath, arguments)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    check = Check(build, work)
    w = lambda name: os.path.join(work, name)

    # Ordinary files: the routes' own peaks, and the movie side files go to.
    subprocess.run(['ffmpeg', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=10:duration=2',
                    '-f', 'lavfi', '-i', 'sine=duration=2', '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '10',
                    '-c:a', 'aac', '-shortest', w('movie.mp4')], check=True)
    open(w('chapters.txt'), 'w').write('CHAPTER01=00:00:00.000\nCHAPTER01NAME=One\n'
                                       'CHAPTER02=00:00:01.000\nCHAPTER02NAME=Two\n')
    open(w('plain.srt'), 'w').write('1\n00:00:00,500 --> 00:00:01,000\nHello\n')
    subprocess.run(['ffmpeg', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=64x48', '-frames:v', '1',
                    w('plain.png')], check=True)
    open(w('plain.json'), 'w').write('{"id": 1, "title": "Plain", "credits": {"cast": [{"name": "A"}]}}')

    # The hostile files of the fault reports.
    hostile('edited-movie', w('bomb.mp4'), 40000, 2500, 40000, 0)
    data = bytearray(open(w('bomb.mp4'), 'rb').read())
    elst = data.index(b'elst')
    data[elst + 8:elst + 12] = (1).to_bytes(4, 'big')  # a count that disagrees with the box's size
    open(w('edit-count-1.mp4'), 'wb').write(data)
    hostile('sparse-movie', w('bomb.mp4'), w('sparse-bomb.mp4'), 600)
    hostile('edited-movie', w('small.mp4'), 100, 1, 100, 0)
    hostile('padded-movie', w('small.mp4'), w('padded.mp4'), 1 << 20)
    hostile('damaged-fragments', w('fragments.mp4'), 200000)
    hostile('covered-movie', w('small.mp4'), w('covers.mp4'), 25, 8000, 10000)
    hostile('picture-tracks', w('picture-tracks.mp4'), 10, 8000, 10000)
    hostile('matroska-attachments', w('attachments.mkv'), 10, 8000, 10000)
    hostile('sparse-samples', w('sparse-samples.mp4'), 100)
    hostile('large-run', w('large-run.mp4'), 50000000)
    hostile('chapter-track', w('chapter-track.mp4'), 1000000)
    hostile('cast-list', w('cast.xml'), 200000)
    hostile('tagged-movie', w('small.mp4'), w('cast-list.mp4'), w('cast.xml'))
    hostile('nul-list', w('nul.plist'), 40000000)
    hostile('tagged-movie', w('small.mp4'), w('nul-cast.mp4'), w('nul.plist'))
    hostile('edited-movie', w('tracks.mp4'), 1, 1, 1, 0, 'many-tracks')
    hostile('subrip', w('cues.srt'), 400000)
    hostile('entity-xml', w('entity.chapters'), 'chapter-info', 100000)
    hostile('sibling-reply', w('chapters-reply.xml'), 'chapter-db', 200000)
    hostile('sibling-reply', w('subtitles-reply.xml'), 'xml-rpc', 100000)
    hostile('sibling-reply', w('cast-reply.json'), 'json', 200000)
    hostile('hidden-scans', w('hidden-scans.jpg'), 2048, 600000)
    subprocess.run(['ffmpeg', '-v', 'error', '-y', '-f', 'image2', '-c:v', 'mjpeg', '-framerate', '1', '-i',
                    w('hidden-scans.jpg'), '-c', 'copy', '-t', '1', w('hidden-scans.mov')], check=True)
    open(w('deep.chapters'), 'w').write('<?xml version="1.0"?><chapterInfo>' + '<a>' * 100000 + '</a>' * 100000
                                        + '<chapters><chapter name="One" time="00:00:01.000"/></chapters></chapterInfo>')
    # Timing that jumps by a day once, twenty times, and past 32 bits of
    # the sound's time scale (declared by the headers), in MP4 and Matroska.
    subprocess.run(['ffmpeg', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=10:duration=2',
                    '-f', 'lavfi', '-i', 'sine=duration=2', '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '10',
                    '-c:a', 'aac', '-shortest', '-use_editlist', '0', w('unedited.mp4')], check=True)
    hostile('timing-jumps', w('unedited.mp4'), w('one-jump.mp4'), 86000, 1)
    hostile('timing-jumps', w('unedited.mp4'), w('many-jumps.mp4'), 86000, 20)
    hostile('timing-jumps', w('unedited.mp4'), w('past-32-bits.mp4'), 90000, 2, 'soun', 'declared')
    subprocess.run(['ffmpeg', '-v', 'error', '-y', '-i', w('many-jumps.mp4'), '-map', '0', '-c', 'copy',
                    w('many-jumps.mkv')], check=True)
    timing_jumps = [w(name) for name in ('one-jump.mp4', 'many-jumps.mp4', 'past-32-bits.mp4', 'many-jumps.mkv')]
    # Sixty streams of a 4K picture (1.5 MB): the budget grows by what they
    # declare (60 MiB and a 4K picture), not by the 1.3 GB ffprobe takes to
    # decode a picture of each.
    subprocess.run(['ffmpeg', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=blue:size=3840x2160', '-frames:v', '1',
                    '-c:v', 'libx264', '-preset', 'ultrafast', w('four-k.mp4')], check=True)
    subprocess.run(['ffmpeg', '-v', 'error', '-y', '-i', w('four-k.mp4')] + ['-map', '0:v'] * 60
                   + ['-c', 'copy', w('sixty-4k-streams.mkv')], check=True)
    movies = [w(name) for name in ('edit-count-1.mp4', 'sparse-bomb.mp4', 'padded.mp4', 'fragments.mp4', 'covers.mp4',
                                   'picture-tracks.mp4', 'attachments.mkv', 'sparse-samples.mp4', 'large-run.mp4',
                                   'chapter-track.mp4', 'cast-list.mp4', 'nul-cast.mp4', 'tracks.mp4',
                                   'hidden-scans.mov', 'sixty-4k-streams.mkv')] + timing_jumps
    # The fuzz corpora's movies and streams go through the reading routes.
    corpus_movies = [f for target in ('movie_open_fuzzer', 'mp4_file_fuzzer', 'mp4_tag_reader_fuzzer',
                                      'mp4_tag_writer_fuzzer', 'avc_fuzzer', 'hevc_fuzzer', 'ac3_fuzzer')
                     for f in corpus_files(target)]
    corpus_lists = []
    for item in corpus_files('property_list_fuzzer'):
        tagged = os.path.join(work, 'corpus', os.path.basename(item) + '.mp4')
        os.makedirs(os.path.dirname(tagged), exist_ok=True)
        hostile('tagged-movie', w('small.mp4'), tagged, item)
        corpus_lists.append(tagged)

    runs = []  # (route, file, command maker, budget's file, baseline key)
    movie_routes = check.movie_routes(w('chapters.txt'))
    for route, make in movie_routes.items():
        runs += [(route, f, make, route) for f in movies]
    reading = ('open', 'check', 'convert')
    for route in reading:
        runs += [(route, f, movie_routes[route], route) for f in corpus_movies + corpus_lists]
    if check.has_mkv_walk:
        walk = lambda f: [check.tool, '--no-sink', 'mkv-walk', f]
        runs += [('mkv-walk', f, walk, 'mkv-walk') for f in [w('attachments.mkv')] + corpus_files('matroska_fuzzer')]
    subtitles = [w('cues.srt')] + [s for s in (strip_selector(f, work, ['srt', 'vtt', 'ass', None])
                                             for f in corpus_files('subtitle_fuzzer')) if s] + [
        named(f, work, 'ass') for f in corpus_files('ass_fuzzer')]
    for route, make in check.side_routes(w('movie.mp4'), '--attach').items():
        runs += [('subtitle ' + route, f, make, 'subtitle ' + route) for f in subtitles]
    chapters = [w('entity.chapters'), w('deep.chapters')] + [
        c for c in (strip_selector(f, work, ['chapters', 'xml', 'txt']) for f in corpus_files('chapter_file_fuzzer')) if c]
    for route, make in check.side_routes(w('movie.mp4'), '--chapters').items():
        runs += [('chapter ' + route, f, make, 'chapter ' + route) for f in chapters]
    pictures = [picture_name(f, work) for f in corpus_files('picture_fuzzer')]
    for route, make in check.side_routes(w('movie.mp4'), None).items():
        runs += [('cover ' + route, f, make, 'cover ' + route) for f in pictures]
    replies = [('chapter-db', w('chapters-reply.xml')), ('xml-rpc', w('subtitles-reply.xml')), ('json', w('cast-reply.json'))]
    for f in corpus_files('service_reply_fuzzer'):
        data = open(f, 'rb').read()
        if data:
            kind = ['json', 'chapter-db', 'xml-rpc'][data[0] % 3]
            out = os.path.join(work, 'corpus', os.path.basename(f) + '.reply')
            os.makedirs(os.path.dirname(out), exist_ok=True)
            open(out, 'wb').write(data[1:])
            replies.append((kind, out))
    for kind, f in replies:
        runs.append(('reply ' + kind, f, lambda p, k=kind: [check.probe, 'read-reply', k, p], 'reply'))

    # Each route's own peak, on an ordinary file of its kind; its processor
    # time there must stay within the start-up allowance.
    ordinary = {'subtitle': w('plain.srt'), 'chapter': w('chapters.txt'), 'cover': w('plain.png')}
    baselines = {}
    failures = []
    for route, _, make, key in runs:
        if key in baselines:
            continue
        kind = None if key in movie_routes else key.split(' ')[0]
        sample = w('plain.json') if key == 'reply' else ordinary.get(kind, w('movie.mp4'))
        if key == 'reply':
            make = lambda p: [check.probe, 'read-reply', 'json', p]
        measured = [check.peak(make(sample)) for _ in range(2)]
        baselines[key] = max(peak for peak, _, _, _ in measured)
        seconds = max(cpu for _, cpu, _, _ in measured)
        line = '%-26s %-44s %6.2f s of processor time on an ordinary file, allowance %.2f s' % (
            key, os.path.basename(sample), seconds, START_UP_SECONDS)
        if seconds > START_UP_SECONDS:
            failures.append(line)
        if seconds > START_UP_SECONDS or os.environ.get('VL_ROUTE_CHECK_VERBOSE'):
            print(('OVER  ' if seconds > START_UP_SECONDS else 'ok    ') + line, flush=True)

    # Only a run past the file's own budget asks what its streams declare.
    allowances = {}

    def limit_of(path, size, spent):
        if spent > budget(size) and path not in allowances:
            allowances[path] = declared_allowance(path)
        return budget(size, allowances.get(path, 0))

    def run(entry):
        route, path, make, key = entry
        size = os.path.getsize(path)
        allowed = time_budget(size) + START_UP_SECONDS
        peak, cpu, seconds, ended = check.peak(make(path), allowed)
        return route, path, size, peak - baselines[key], cpu, allowed, seconds, ended

    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        for route, path, size, spent, cpu, allowed, seconds, ended in pool.map(run, runs):
            limit = limit_of(path, size, spent)
            over = spent > limit or cpu > allowed or not ended
            line = '%-26s %-44s %11d bytes  %7.1f MiB of %7.1f  %6.2f s of %6.2f s CPU  %6.2f s%s' % (
                route, os.path.relpath(path, ROOT) if path.startswith(ROOT) else os.path.basename(path), size,
                spent / MIB, limit / MIB, cpu, allowed, seconds, '' if ended else '  BLOCKED')
            if over:
                failures.append(line)
            if over or os.environ.get('VL_ROUTE_CHECK_VERBOSE'):
                print(('OVER  ' if over else 'ok    ') + line, flush=True)

    # What the conversion makes of a file whose timing jumps plays as long
    # as the source: 2 s, not the day its timestamps jump by.
    for path in timing_jumps:
        out = check.scratch('joined.m4v')
        subprocess.run([check.tool, '--no-sink', 'convert', '--preset', 'VLPresetPassthrough', check.copy(path), out],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=check.env, preexec_fn=limits(60))
        probed = subprocess.run(['ffprobe', '-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', out],
                                capture_output=True, text=True)
        try:
            seconds = float(probed.stdout.strip())
        except ValueError:
            seconds = -1
        line = '%-26s %-44s converted into %.1f s, the source plays 2.0 s' % ('convert timing', os.path.basename(path),
                                                                               seconds)
        if abs(seconds - 2.0) > 0.3:
            failures.append(line)
            print('LONG  ' + line, flush=True)
        elif os.environ.get('VL_ROUTE_CHECK_VERBOSE'):
            print('ok    ' + line, flush=True)
    print('%d runs on %d routes; %d over their file\'s budget' % (len(runs), len(baselines), len(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
