#!/usr/bin/env python3
# played.py [--against SOURCE] FILE
# What a viewer of FILE sees and hears, as FFmpeg plays it (edit lists
# applied, the file's own timeline kept): the frames shown, the first frame
# of each white flash, where each tone begins, where the picture and the
# sound end. Printed as one JSON line; with --against, compared with what
# SOURCE plays instead, after lining both up on their first flash: the
# frames of each, the largest distance between a flash and the tone that
# comes with it, and how far the output's tones, picture end and sound end
# lie from the source's (milliseconds), with a verdict: whole (no frame
# missing, both ends within a frame) and in sync (every flash with its tone
# within a frame, nothing moved).
import json
import re
import subprocess
import sys

FRAME = 0.04


def played(path):
    picture = subprocess.run(
        ["ffmpeg", "-nostdin", "-v", "error", "-copyts", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough",
         "-vf", "signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-", "-f", "null", "-"],
        capture_output=True, text=True).stdout
    frames, flashes = [], []
    for line in picture.splitlines():
        shown = re.search(r"pts_time:(-?[0-9.]+)", line)
        if shown:
            frames.append(float(shown.group(1)))
        bright = re.search(r"YAVG=([0-9.]+)", line)
        if bright and float(bright.group(1)) > 128 and frames and (not flashes or frames[-1] - flashes[-1] > 0.2):
            flashes.append(frames[-1])
    sound = subprocess.run(
        ["ffmpeg", "-nostdin", "-v", "info", "-copyts", "-i", path, "-map", "0:a:0", "-af",
         "silencedetect=n=-30dB:d=0.3", "-f", "null", "-"], capture_output=True, text=True).stderr
    tones = [float(t) for t in re.findall(r"silence_end: (-?[0-9.]+)", sound)]
    probe = json.loads(subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
         "frame=pts_time,nb_samples:stream=sample_rate", "-of", "json", path], capture_output=True, text=True).stdout)
    rate = float(probe["streams"][0]["sample_rate"]) if probe.get("streams") else 0
    sound_end = 0.0
    for frame in probe.get("frames", []):
        if rate and "pts_time" in frame:
            sound_end = max(sound_end, float(frame["pts_time"]) + frame["nb_samples"] / rate)
    # The last silence ends where the sound does: no tone begins there.
    if tones and abs(tones[-1] - sound_end) < 0.01:
        tones.pop()
    return {"frames": len(frames), "picture_end": round(max(frames) + FRAME, 3) if frames else None,
            "flashes": flashes, "tones": tones, "sound_end": round(sound_end, 3)}


def ms(seconds):
    return int(round(seconds * 1000))


def flash_to_tone(play):
    """Per flash, the distance to its nearest tone when that is below a second
    (the flash has its tone), else None."""
    distances = []
    for flash in play["flashes"]:
        near = [tone - flash for tone in play["tones"] if abs(tone - flash) < 1.0]
        distances.append(min(near, key=abs) if near else None)
    return distances


def against(source, output):
    was, now = played(source), played(output)
    if not was["flashes"] or len(now["flashes"]) != len(was["flashes"]) or len(now["tones"]) != len(was["tones"]):
        return {"frames": [now["frames"], was["frames"]], "flashes": [len(now["flashes"]), len(was["flashes"])],
                "tones": [len(now["tones"]), len(was["tones"])], "verdict": "events lost"}
    shift = now["flashes"][0] - was["flashes"][0]
    together_was, together_now = flash_to_tone(was), flash_to_tone(now)
    apart = [abs(n) for n, w in zip(together_now, together_was) if w is not None and n is not None]
    lost_pairs = any((n is None) != (w is None) for n, w in zip(together_now, together_was))
    flash_drift = max(abs((f - shift) - s) for f, s in zip(now["flashes"], was["flashes"]))
    tone_drift = max(abs((t - shift) - s) for t, s in zip(now["tones"], was["tones"]))
    picture_end = now["picture_end"] - shift - was["picture_end"]
    sound_end = now["sound_end"] - shift - was["sound_end"]
    # A converter may add frames (FFmpeg's re-encode repeats the first one
    # over a late start); none may go missing.
    whole = now["frames"] >= was["frames"] and abs(picture_end) <= FRAME and abs(sound_end) <= FRAME
    in_sync = not lost_pairs and max(apart, default=0) <= FRAME and flash_drift <= 0.002 and tone_drift <= FRAME
    return {"frames": [now["frames"], was["frames"]], "flash_tone_ms": ms(max(apart, default=0)),
            "tone_drift_ms": ms(tone_drift), "picture_end_ms": ms(picture_end), "sound_end_ms": ms(sound_end),
            "verdict": ("whole" if whole else "not whole") + (", in sync" if in_sync else ", out of sync")}


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--against":
        print(json.dumps(against(sys.argv[2], sys.argv[3])))
    else:
        print(json.dumps(played(sys.argv[1])))
