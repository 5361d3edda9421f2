#!/usr/bin/env python3
"""Hostile files of the parser fault reports, made byte by byte, for the fuzz
seeds (tests/fuzz/make-seeds.sh) and the hostile files bench
(bench/untrusted/run.sh).

usage:
  make-hostile-files.py binary-plist OUT KEY LEVELS BRANCHES
      {KEY: [[[... ""]]]}: LEVELS arrays, each holding the next one BRANCHES
      times (the same object); with two, 30 levels stand for 2^30 texts.
  make-hostile-files.py xml-plist OUT KEY LEVELS
      The same nesting as XML, one branch.
  make-hostile-files.py edited-movie OUT SAMPLES EDITS DURATION MEDIA_TIME [one-key-frame]
      An MP4 of SAMPLES one-byte video samples of a millisecond, whose edit
      list holds EDITS edits of DURATION milliseconds from MEDIA_TIME; with
      one-key-frame, only the first sample is a key frame.
  make-hostile-files.py frame-counted-sound IN OUT
      The IMA 4:1 track of the QuickTime file IN counted in decoded frames, as
      older QuickTime tools wrote it: one time entry of one unit, a sample
      size of 1, chunks in frames.
"""
import struct
import sys


def binary_plist(objects, reference_size):
    out, offsets = bytearray(b'bplist00'), []
    for data in objects:
        offsets.append(len(out))
        out += data
    table = len(out)
    for offset in offsets:
        out += offset.to_bytes(4, 'big')
    trailer = bytes(6) + bytes([4, reference_size]) + struct.pack('>QQQ', len(objects), 0, table)
    return bytes(out) + trailer


def nested_binary_plist(key, levels, branches):
    size = 1 if levels + 3 < 256 else 2 if levels + 3 < 65536 else 4
    ref = lambda index: index.to_bytes(size, 'big')
    objects = [b'\xd1' + ref(1) + ref(2), bytes([0x50 | len(key)]) + key]
    objects += [bytes([0xa0 | branches]) + ref(level + 3) * branches for level in range(levels)]
    return binary_plist(objects + [b'\x50'], size)


def nested_xml_plist(key, levels):
    return (b'<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>' + key + b'</key>'
            + b'<array>' * levels + b'<string/>' + b'</array>' * levels + b'</dict></plist>\n')


def box(kind, payload):
    return struct.pack('>I4s', 8 + len(payload), kind) + payload


def full_box(kind, flags, payload):
    return box(kind, struct.pack('>I', flags) + payload)


def edited_movie(samples, edits, duration, media_time, one_key_frame):
    matrix = struct.pack('>9I', 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000)
    length = samples * edits
    ftyp = box(b'ftyp', b'isom' + struct.pack('>I', 512) + b'isomiso2mp41')
    mvhd = full_box(b'mvhd', 0, struct.pack('>6I', 0, 0, 1000, length, 0x10000, 0x1000000) + bytes(8) + matrix
                    + bytes(24) + struct.pack('>I', 2))
    tkhd = full_box(b'tkhd', 3, struct.pack('>9I', 0, 0, 1, 0, length, 0, 0, 0, 0) + matrix
                    + struct.pack('>II', 16 << 16, 16 << 16))
    elst = full_box(b'elst', 0, struct.pack('>I', edits) + struct.pack('>IiI', duration, media_time, 0x10000) * edits)
    entry = (bytes(6) + b'\0\1' + bytes(16) + bytes.fromhex('001000100048000000480000000000000001') + bytes(32)
             + bytes.fromhex('0018ffff'))
    stbl = box(b'stbl', full_box(b'stsd', 0, struct.pack('>I', 1) + box(b'mp4v', entry))
               + full_box(b'stts', 0, struct.pack('>III', 1, samples, 1))
               + full_box(b'stsc', 0, struct.pack('>IIII', 1, 1, samples, 1))
               + full_box(b'stsz', 0, struct.pack('>II', 1, samples))
               + (full_box(b'stss', 0, struct.pack('>II', 1, 1)) if one_key_frame else b'')
               + full_box(b'stco', 0, struct.pack('>II', 1, len(ftyp) + 8)))
    dinf = box(b'dinf', full_box(b'dref', 0, struct.pack('>I', 1) + full_box(b'url ', 1, b'')))
    minf = box(b'minf', full_box(b'vmhd', 1, bytes(8)) + dinf + stbl)
    mdia = box(b'mdia', full_box(b'mdhd', 0, struct.pack('>5I', 0, 0, 1000, samples, 0x55c40000))
               + full_box(b'hdlr', 0, bytes(4) + b'vide' + bytes(12) + b'Video\0') + minf)
    trak = box(b'trak', tkhd + box(b'edts', elst) + mdia)
    return ftyp + box(b'mdat', bytes(samples)) + box(b'moov', mvhd + trak)


def frame_counted_sound(data):
    data = bytearray(data)
    sound = data.index(b'ima4')
    stts, stsc, stsz = (data.index(kind, sound) - 4 for kind in (b'stts', b'stsc', b'stsz'))
    entries, count, delta = struct.unpack('>III', data[stts + 12:stts + 24])
    if entries != 1:
        sys.exit('make-hostile-files.py: the IMA 4:1 track has more than one time entry')
    struct.pack_into('>II', data, stts + 16, count * delta, 1)
    struct.pack_into('>II', data, stsz + 12, 1, count * delta)
    for i in range(struct.unpack('>I', data[stsc + 12:stsc + 16])[0]):
        at = stsc + 20 + 12 * i
        struct.pack_into('>I', data, at, struct.unpack('>I', data[at:at + 4])[0] * delta)
    return bytes(data)


def main(arguments):
    if len(arguments) < 3:
        sys.exit(__doc__)
    command, out = arguments[0], arguments[1]
    if command == 'binary-plist':
        data = nested_binary_plist(arguments[2].encode(), int(arguments[3]), int(arguments[4]))
    elif command == 'xml-plist':
        data = nested_xml_plist(arguments[2].encode(), int(arguments[3]))
    elif command == 'edited-movie':
        numbers = [int(value) for value in arguments[2:6]]
        data = edited_movie(*numbers, one_key_frame=arguments[6:] == ['one-key-frame'])
    elif command == 'frame-counted-sound':
        with open(arguments[1], 'rb') as source:
            data = frame_counted_sound(source.read())
        out = arguments[2]
    else:
        sys.exit(__doc__)
    with open(out, 'wb') as file:
        file.write(data)


if __name__ == '__main__':
    main(sys.argv[1:])
