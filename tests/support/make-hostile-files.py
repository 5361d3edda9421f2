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
  make-hostile-files.py shared-plist OUT KEY REFERENCES TEXT_SIZE [person]
      {KEY: [entry, entry, ...]}: a binary list whose array refers REFERENCES
      times to one text of TEXT_SIZE letters (with person, to one
      {"name": text}).
  make-hostile-files.py entity-xml OUT FORM USES [ENCODING]
      A document whose document type declares an entity of 4,096 letters,
      used USES times. FORM: plist (cast and crew), eyetvp (programme
      information), chapter-info and matroska-chapters (the chapter files),
      chapter-db and xml-rpc (the services' replies). ENCODING: utf-8 (the
      default), utf-16 (with a byte-order mark), utf-16le or utf-16be.
  make-hostile-files.py sibling-reply OUT FORM COUNT
      A service reply of COUNT siblings under one parent. FORM: chapter-db (a
      chapter set of COUNT chapters), xml-rpc (a subtitle search answer of
      COUNT results) or json (a movie of COUNT cast members).
  make-hostile-files.py edited-movie OUT SAMPLES EDITS DURATION MEDIA_TIME [FORM...]
      An MP4 of SAMPLES one-byte video samples of a millisecond, whose edit
      list holds EDITS edits of DURATION milliseconds from MEDIA_TIME. FORM:
      one-key-frame (only the first sample is a key frame), second-list (the
      list after a plain one in the same edts), second-edts (in an edts after
      one with a plain list), stz2 (the sizes in a compact table).
      tref-elst (an elst of reference entries inside the track's tref, with
      no edts), many-tracks (10,000 copies of the track).
  make-hostile-files.py padded-movie IN OUT COUNT
      The MP4 IN (its moov last) with COUNT empty 8-byte boxes of an
      unprintable type at the end of its moov.
  make-hostile-files.py sparse-movie IN OUT MIB
      The MP4 IN (its moov last) whose moov ends in a free box of MIB MiB
      that is a hole in the file (sparse: a few KB on disk).
  make-hostile-files.py damaged-fragments OUT COUNT
      A fragmented MP4 of COUNT small fragments, each holding a box of an
      unprintable type: COUNT damage entries inside fragments among COUNT
      top-level boxes.
  make-hostile-files.py covered-movie IN OUT COUNT WIDTH HEIGHT
      The MP4 IN (its moov last) with COUNT covers, each a PNG of a few
      dozen bytes declaring WIDTH x HEIGHT pixels.
  make-hostile-files.py nul-list OUT SIZE
      A cast and crew list whose one name is SIZE NUL bytes.
  make-hostile-files.py tagged-movie IN OUT LIST
      The MP4 IN (its moov last) with the cast and crew item holding the file
      LIST.
  make-hostile-files.py picture-tracks OUT COUNT WIDTH HEIGHT
      An MP4 of COUNT video tracks of one 'png ' sample each, a PNG of a
      few dozen bytes declaring WIDTH x HEIGHT pixels.
  make-hostile-files.py sparse-samples OUT MIB
      An MP4 of MIB MiB (sparse: a few KB on disk) whose one track claims a
      one-byte sample for every byte of a free box that is a hole.
  make-hostile-files.py large-run OUT COUNT
      A fragmented MP4 whose one track run claims COUNT one-byte samples,
      held by a media box that is a hole (sparse).
  make-hostile-files.py chapter-track OUT COUNT
      An MP4 whose QuickTime chapter track holds COUNT empty titles.
  make-hostile-files.py cast-list OUT COUNT
      A cast and crew list (XML) of COUNT names.
  make-hostile-files.py subrip OUT COUNT
      A SubRip file of COUNT cues.
  make-hostile-files.py matroska-attachments OUT COUNT WIDTH HEIGHT
      A Matroska file of one subtitle track and COUNT PNG attachments, each a
      few dozen bytes declaring WIDTH x HEIGHT pixels.
  make-hostile-files.py nested-mkv OUT LEVELS
      A Matroska file whose chapters nest LEVELS chapter atoms.
  make-hostile-files.py declared-mkv OUT
      A Matroska file of 1,368 bytes whose segment and tags have no size
      (they reach as far as their children), the tags holding a tag and an
      element that declares 2 GB; before them, information, chapters nested
      100 deep and a void element.
  make-hostile-files.py laced-mkv OUT BLOCKS FRAMES
      A Matroska file whose cluster holds BLOCKS simple blocks of 7 bytes, each
      a lace of FRAMES empty frames (2 to 256).
  make-hostile-files.py timing-jumps IN OUT SECONDS COUNT [KIND] [declared[=DECLARED]]
      The MP4 IN (its moov last) whose track of KIND (soun, the default, or
      vide) jumps COUNT times by SECONDS: that many of its samples, spread
      over the track, last SECONDS longer in its time table. With declared,
      the movie's and the track's headers declare the longer duration too;
      with declared=DECLARED, DECLARED seconds.
  make-hostile-files.py frame-counted-sound IN OUT
      The IMA 4:1 track of the QuickTime file IN counted in decoded frames, as
      older QuickTime tools wrote it: one time entry of one unit, a sample
      size of 1, chunks in frames.
  make-hostile-files.py hidden-scans OUT SIZE SCANS
      A grey progressive JPEG picture of SIZE x SIZE pixels whose DC scan is
      followed by SCANS scans of one end-of-band run each, behind four zero
      bytes: no picture reader takes it for a JPEG picture, but a Motion JPEG
      decoder finds its markers and goes over the frame for every scan.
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


def shared_binary_plist(key, references, text_size, person):
    objects = [b'\xd1\x01\x02', bytes([0x50 | len(key)]) + key,
               b'\xaf\x12' + references.to_bytes(4, 'big') + b'\x03' * references]
    text = ascii_object(b'a' * text_size)
    objects += [b'\xd1\x04\x05', ascii_object(b'name'), text] if person else [text]
    return binary_plist(objects, 1)


def ascii_object(text):
    if len(text) < 15:
        return bytes([0x50 | len(text)]) + text
    return b'\x5f\x12' + len(text).to_bytes(4, 'big') + text


ENTITY_FORMS = {
    'plist': (b'plist', b'<plist version="1.0"><dict><key>cast</key><array><dict><key>name</key><string>',
              b'</string></dict></array></dict></plist>'),
    'eyetvp': (b'plist', b'<plist version="1.0"><dict><key>epg info</key><dict><key>TITLE</key><string>',
               b'</string></dict></dict></plist>'),
    'chapter-info': (b'chapterInfo', b'<chapterInfo><chapters><chapter time="00:00:00.000" name="',
                     b'"/></chapters></chapterInfo>'),
    'matroska-chapters': (b'Chapters', b'<Chapters><EditionEntry><ChapterAtom><ChapterTimeStart>00:00:00.000'
                          b'</ChapterTimeStart><ChapterDisplay><ChapterString>',
                          b'</ChapterString></ChapterDisplay></ChapterAtom></EditionEntry></Chapters>'),
    'chapter-db': (b'results', b'<results><chapterInfo><title>', b'</title></chapterInfo></results>'),
    'xml-rpc': (b'methodResponse', b'<methodResponse><params><param><value><string>',
                b'</string></value></param></params></methodResponse>'),
}


def entity_xml(form, uses, encoding):
    root, opening, closing = ENTITY_FORMS[form]
    name = b'UTF-8' if encoding == 'utf-8' else b'UTF-16'
    document = (b'<?xml version="1.0" encoding="' + name + b'"?>\n<!DOCTYPE ' + root + b' [\n<!ENTITY e "'
                + b'a' * 4096 + b'">\n]>\n' + opening + b'&e;' * uses + closing + b'\n')
    return document.decode().encode(encoding)


def sibling_reply(form, count):
    if form == 'chapter-db':
        chapters = b''.join(b'<chapter time="00:%02d:%02d.000" name="Chapter %d"/>' % (i // 60 % 60, i % 60, i)
                            for i in range(count))
        return (b'<?xml version="1.0"?>\n<results><chapterInfo><title>Siblings</title><chapters>' + chapters
                + b'</chapters></chapterInfo></results>\n')
    if form == 'xml-rpc':
        result = (b'<value><struct><member><name>IDSubtitleFile</name><value><string>%d</string></value></member>'
                  b'<member><name>SubFileName</name><value><string>s.srt</string></value></member></struct></value>')
        return (b'<?xml version="1.0"?>\n<methodResponse><params><param><value><struct><member><name>data</name>'
                b'<value><array><data>' + b''.join(result % i for i in range(count))
                + b'</data></array></value></member></struct></value></param></params></methodResponse>\n')
    if form == 'json':
        cast = b','.join(b'{"name":"Actor %d","character":"Role","order":%d,"id":%d}' % (i, i, i) for i in range(count))
        return b'{"id":1,"title":"Siblings","credits":{"cast":[' + cast + b'],"crew":[]}}'
    sys.exit(__doc__)


def nested_xml_plist(key, levels):
    return (b'<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>' + key + b'</key>'
            + b'<array>' * levels + b'<string/>' + b'</array>' * levels + b'</dict></plist>\n')


def box(kind, payload):
    return struct.pack('>I4s', 8 + len(payload), kind) + payload


def full_box(kind, flags, payload):
    return box(kind, struct.pack('>I', flags) + payload)


def edited_movie(samples, edits, duration, media_time, forms):
    matrix = struct.pack('>9I', 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000)
    length = samples * edits
    ftyp = box(b'ftyp', b'isom' + struct.pack('>I', 512) + b'isomiso2mp41')
    mvhd = full_box(b'mvhd', 0, struct.pack('>6I', 0, 0, 1000, length, 0x10000, 0x1000000) + bytes(8) + matrix
                    + bytes(24) + struct.pack('>I', 2))
    tkhd = full_box(b'tkhd', 3, struct.pack('>9I', 0, 0, 1, 0, length, 0, 0, 0, 0) + matrix
                    + struct.pack('>II', 16 << 16, 16 << 16))
    elst = full_box(b'elst', 0, struct.pack('>I', edits) + struct.pack('>IiI', duration, media_time, 0x10000) * edits)
    plain = full_box(b'elst', 0, struct.pack('>IIiI', 1, samples, 0, 0x10000))
    if 'second-list' in forms:
        edts = box(b'edts', plain + elst)
    elif 'second-edts' in forms:
        edts = box(b'edts', plain) + box(b'edts', elst)
    else:
        edts = box(b'edts', elst)
    if 'stz2' in forms:
        sizes = full_box(b'stz2', 0, struct.pack('>II', 4, samples) + b'\x11' * ((samples + 1) // 2))
    else:
        sizes = full_box(b'stsz', 0, struct.pack('>II', 1, samples))
    entry = (bytes(6) + b'\0\1' + bytes(16) + bytes.fromhex('001000100048000000480000000000000001') + bytes(32)
             + bytes.fromhex('0018ffff'))
    stbl = box(b'stbl', full_box(b'stsd', 0, struct.pack('>I', 1) + box(b'mp4v', entry))
               + full_box(b'stts', 0, struct.pack('>III', 1, samples, 1))
               + full_box(b'stsc', 0, struct.pack('>IIII', 1, 1, samples, 1))
               + sizes
               + (full_box(b'stss', 0, struct.pack('>II', 1, 1)) if 'one-key-frame' in forms else b'')
               + full_box(b'stco', 0, struct.pack('>II', 1, len(ftyp) + 8)))
    dinf = box(b'dinf', full_box(b'dref', 0, struct.pack('>I', 1) + full_box(b'url ', 1, b'')))
    minf = box(b'minf', full_box(b'vmhd', 1, bytes(8)) + dinf + stbl)
    mdia = box(b'mdia', full_box(b'mdhd', 0, struct.pack('>5I', 0, 0, 1000, samples, 0x55c40000))
               + full_box(b'hdlr', 0, bytes(4) + b'vide' + bytes(12) + b'Video\0') + minf)
    if 'tref-elst' in forms:
        # The reference list's entries read as an edit list of three columns
        # would run past its table.
        trak = box(b'trak', tkhd + box(b'tref', box(b'elst', struct.pack('>5I', 1, 2, 3, 4, 5))) + mdia)
    else:
        trak = box(b'trak', tkhd + edts + mdia)
    copies = 10000 if 'many-tracks' in forms else 1
    return ftyp + box(b'mdat', bytes(samples * copies)) + box(b'moov', mvhd + trak * copies)


def last_movie_box(data):
    at = moov = 0
    while at < len(data):
        moov, at = at, at + struct.unpack('>I', data[at:at + 4])[0]
    if data[moov + 4:moov + 8] != b'moov' or at != len(data):
        sys.exit('make-hostile-files.py: the movie box is not last')
    return moov


def padded_movie(data, count):
    moov = last_movie_box(data)
    return data[:moov] + box(b'moov', data[moov + 8:] + box(b'\x01\x02\x03\x04', b'') * count)


def sparse_movie_header(data, mebibytes):
    """The file up to the free box's payload, and the full length."""
    moov = last_movie_box(data)
    hole = mebibytes << 20
    header = struct.pack('>I4sQ', 1, b'free', 16 + hole)
    size = len(data) - moov + len(header) + hole
    return data[:moov] + struct.pack('>I4sQ', 1, b'moov', 16 + size - 8) + data[moov + 8:] + header, \
        moov + 16 + size - 8


def damaged_fragments(count):
    ftyp = box(b'ftyp', b'isom' + struct.pack('>I', 512) + b'isomiso2')
    mvhd = full_box(b'mvhd', 0, struct.pack('>6I', 0, 0, 1000, 0, 0x10000, 0x1000000) + bytes(60) + struct.pack('>I', 2))
    mvex = box(b'mvex', full_box(b'trex', 0, struct.pack('>5I', 1, 1, 0, 0, 0)))
    fragment = box(b'moof', full_box(b'mfhd', 0, struct.pack('>I', 1)) + box(b'\x01\x01\x01\x01', b''))
    return ftyp + box(b'moov', mvhd + mvex) + fragment * count


def tiny_png(width, height):
    import zlib

    def chunk(kind, payload):
        return struct.pack('>I', len(payload)) + kind + payload + struct.pack('>I', zlib.crc32(kind + payload))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(bytes(64))) + chunk(b'IEND', b''))


def with_items(data, items):
    """The movie box, last in `data`, with its user data replaced by one
    holding the item list `items` (readers take the first user data)."""
    moov = last_movie_box(data)
    hdlr = full_box(b'hdlr', 0, bytes(4) + b'mdirappl' + bytes(9))
    udta = box(b'udta', full_box(b'meta', 0, hdlr + box(b'ilst', items)))
    children, at = b'', moov + 8
    while at < len(data):
        size = struct.unpack('>I', data[at:at + 4])[0]
        if data[at + 4:at + 8] != b'udta':
            children += data[at:at + size]
        at += size
    return data[:moov] + box(b'moov', children + udta)


def covered_movie(data, count, width, height):
    covers = box(b'covr', box(b'data', struct.pack('>II', 14, 0) + tiny_png(width, height)) * count)
    return with_items(data, covers)


def nul_list(size):
    return (b'<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>cast</key><array><dict>'
            b'<key>name</key><string>' + bytes(size) + b'</string></dict></array></dict></plist>\n')


def tagged_movie(data, item):
    """The movie's user data replaced by one holding a '----' iTunMOVI item."""
    freeform = box(b'----', full_box(b'mean', 0, b'com.apple.iTunes') + full_box(b'name', 0, b'iTunMOVI')
                   + box(b'data', struct.pack('>II', 1, 0) + item))
    return with_items(data, freeform)


def nested_mkv(levels):
    element = lambda ident, payload: ident + b'\x01' + len(payload).to_bytes(7, 'big') + payload
    atoms = b''
    for _ in range(levels):
        atoms = element(b'\xb6', atoms)
    head = element(b'\x1a\x45\xdf\xa3', element(b'\x42\x82', b'matroska'))
    info = element(b'\x15\x49\xa9\x66', element(b'\x2a\xd7\xb1', bytes.fromhex('0f4240')))
    return head + element(b'\x18\x53\x80\x67', element(b'\x10\x43\xa7\x70', element(b'\x45\xb9', atoms)) + info)


def mkv_element(ident, payload, unknown_size=False):
    size = b'\x01\xff\xff\xff\xff\xff\xff\xff' if unknown_size else b'\x01' + len(payload).to_bytes(7, 'big')
    return ident + size + payload


def declared_mkv():
    element = mkv_element
    head = element(b'\x1a\x45\xdf\xa3', element(b'\x42\x82', b'matroska'))
    info = element(b'\x15\x49\xa9\x66', element(b'\x2a\xd7\xb1', bytes.fromhex('0f4240')))
    atoms = b''
    for _ in range(100):
        atoms = element(b'\xb6', atoms)
    chapters = element(b'\x10\x43\xa7\x70', element(b'\x45\xb9', atoms))
    tag = element(b'\x73\x73', element(b'\x67\xc8', element(b'\x45\xa3', b'COVER') + element(b'\x44\x87', b'x')))
    # A TagBinary, out of place, declaring 2^31 - 256 bytes: as far as a
    # master of unknown size is searched; 64 are there.
    binary = b'\x44\x85\x01' + (0x7FFFFF00).to_bytes(7, 'big') + b'\xa5' * 64
    tags = element(b'\x12\x54\xc3\x67', tag + binary, unknown_size=True)
    before = len(head) + 12 + len(info) + len(chapters) + len(tags)
    void = element(b'\xec', b'\0' * (1368 - before - 9))
    return head + b'\x18\x53\x80\x67\x01\xff\xff\xff\xff\xff\xff\xff' + info + chapters + void + tags


def laced_mkv(blocks, frames):
    element = mkv_element
    head = element(b'\x1a\x45\xdf\xa3', element(b'\x42\x82', b'matroska'))
    # Track 1, time 0, fixed-size lacing, no bytes for the frames.
    block = b'\xa3\x85\x81\x00\x00\x04' + bytes([frames - 1])
    cluster = element(b'\x1f\x43\xb6\x75', b'\xe7\x81\x00' + block * blocks)
    return head + element(b'\x18\x53\x80\x67', cluster)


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


MOVIE_CONTAINERS = (b'moov', b'trak', b'mdia', b'minf', b'stbl')


def parse_boxes(data):
    """Boxes as [type, payload or children], descending into the containers up to the sample table."""
    boxes, at = [], 0
    while at + 8 <= len(data):
        size, kind = struct.unpack('>I4s', data[at:at + 8])
        payload = data[at + 8:at + size]
        boxes.append([kind, parse_boxes(payload) if kind in MOVIE_CONTAINERS else payload])
        at += size
    return boxes


def write_boxes(boxes):
    return b''.join(box(kind, write_boxes(body) if kind in MOVIE_CONTAINERS else body) for kind, body in boxes)


def child(boxes, kind):
    return next(body for found, body in boxes if found == kind)


def box_with_duration(body, kind, duration):
    """A version 0 mvhd, tkhd or mdhd payload declaring `duration`."""
    body = bytearray(body)
    if body[0] != 0:
        sys.exit('make-hostile-files.py: the %s box is not of version 0' % kind.decode())
    struct.pack_into('>I', body, 20 if kind == b'tkhd' else 16, duration)
    return bytes(body)


def timing_jumps(data, seconds, count, kind, declared):
    moov = last_movie_box(data)
    movie = parse_boxes(data[moov + 8:])
    track = next(body for found, body in movie if found == b'trak'
                 and child(child(body, b'mdia'), b'hdlr')[8:12] == kind)
    mdia = child(track, b'mdia')
    stbl = child(child(mdia, b'minf'), b'stbl')
    scale = struct.unpack('>I', child(mdia, b'mdhd')[12:16])[0]
    table = child(stbl, b'stts')
    deltas = []
    for i in range(struct.unpack('>I', table[4:8])[0]):
        samples, delta = struct.unpack('>II', table[8 + 8 * i:16 + 8 * i])
        deltas += [delta] * samples
    jump = int(seconds * scale)
    if jump + max(deltas) > 0xFFFFFFFF:
        sys.exit('make-hostile-files.py: a jump of %s s does not fit a time entry' % seconds)
    for n in range(count):
        deltas[(n + 1) * len(deltas) // (count + 1)] += jump
    entries = []
    for delta in deltas:
        if entries and entries[-1][1] == delta:
            entries[-1][0] += 1
        else:
            entries.append([1, delta])
    new_table = table[:4] + struct.pack('>I', len(entries)) + b''.join(struct.pack('>II', *e) for e in entries)
    stbl[:] = [[found, new_table if found == b'stts' else body] for found, body in stbl]
    if declared is not None:
        media_length = sum(deltas) if declared is True else int(declared * scale)
        mvhd = bytearray(child(movie, b'mvhd'))
        movie_scale = struct.unpack('>I', mvhd[12:16])[0]
        length = min(media_length * movie_scale // scale, 0xFFFFFFFF)
        # Every track's header and the movie's declare the same length.
        movie[:] = [[found, box_with_duration(body, b'mvhd', length) if found == b'mvhd' else body]
                    for found, body in movie]
        for found, trak in movie:
            if found != b'trak':
                continue
            trak[:] = [[kind, box_with_duration(body, b'tkhd', length) if kind == b'tkhd' else body]
                       for kind, body in trak]
            media = child(trak, b'mdia')
            own_scale = struct.unpack('>I', child(media, b'mdhd')[12:16])[0]
            media[:] = [[kind, box_with_duration(body, b'mdhd', min(length * own_scale // movie_scale, 0xFFFFFFFF))
                         if kind == b'mdhd' else body] for kind, body in media]
    return data[:moov] + box(b'moov', write_boxes(movie))


def movie_track(track_id, kind, entry, sizes, offset, samples=None):
    """A trak of `kind` (b'vide', b'text') whose samples, of `sizes` (a list,
    or an int for one size), lie in one chunk at `offset`."""
    matrix = struct.pack('>9I', 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000)
    count = samples if samples is not None else len(sizes)
    tkhd = full_box(b'tkhd', 3, struct.pack('>9I', 0, 0, track_id, 0, count, 0, 0, 0, 0) + matrix
                    + struct.pack('>II', 16 << 16, 16 << 16))
    if isinstance(sizes, int):
        stsz = full_box(b'stsz', 0, struct.pack('>II', sizes, count))
    else:
        stsz = full_box(b'stsz', 0, struct.pack('>II', 0, count) + b''.join(struct.pack('>I', n) for n in sizes))
    stbl = box(b'stbl', full_box(b'stsd', 0, struct.pack('>I', 1) + entry)
               + full_box(b'stts', 0, struct.pack('>III', 1, count, 1) if count else struct.pack('>I', 0))
               + full_box(b'stsc', 0, struct.pack('>IIII', 1, 1, count, 1) if count else struct.pack('>I', 0))
               + stsz
               + full_box(b'stco', 0, struct.pack('>II', 1, offset) if count else struct.pack('>I', 0)))
    dinf = box(b'dinf', full_box(b'dref', 0, struct.pack('>I', 1) + full_box(b'url ', 1, b'')))
    header = full_box(b'vmhd', 1, bytes(8)) if kind == b'vide' else full_box(b'nmhd', 0, b'')
    minf = box(b'minf', header + dinf + stbl)
    mdia = box(b'mdia', full_box(b'mdhd', 0, struct.pack('>5I', 0, 0, 1000, count, 0x55c40000))
               + full_box(b'hdlr', 0, bytes(4) + kind + bytes(12) + b'Track\0') + minf)
    return tkhd, mdia


def visual_entry(kind, width, height):
    return box(kind, bytes(6) + b'\0\1' + bytes(16) + struct.pack('>HH', width, height)
               + bytes.fromhex('0048000000480000000000000001') + bytes(32) + bytes.fromhex('0018ffff'))


def movie_of(tracks, media, extra=b''):
    """ftyp, the media box, and moov with `tracks` (tkhd, mdia, tref) after it."""
    ftyp = box(b'ftyp', b'isom' + struct.pack('>I', 512) + b'isomiso2mp41')
    mvhd = full_box(b'mvhd', 0, struct.pack('>6I', 0, 0, 1000, 1, 0x10000, 0x1000000) + bytes(8)
                    + struct.pack('>9I', 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000) + bytes(24)
                    + struct.pack('>I', len(tracks) + 1))
    traks = b''.join(box(b'trak', tkhd + tref + mdia) for tkhd, tref, mdia in tracks)
    return ftyp + media + box(b'moov', mvhd + traks + extra)


def media_start():
    return len(box(b'ftyp', b'isom' + struct.pack('>I', 512) + b'isomiso2mp41')) + 8


def picture_tracks(count, width, height):
    picture = tiny_png(width, height)
    tracks = []
    for i in range(count):
        tkhd, mdia = movie_track(i + 1, b'vide', visual_entry(b'png ', width, height), [len(picture)],
                                 media_start() + i * len(picture))
        tracks.append((tkhd, b'', mdia))
    return movie_of(tracks, box(b'mdat', picture * count))


def sparse_samples(mebibytes):
    """The file's bytes before the hole, and its full length."""
    count = mebibytes << 20
    hole = struct.pack('>I4sQ', 1, b'free', 16 + count)
    tkhd, mdia = movie_track(1, b'vide', visual_entry(b'mp4v', 16, 16), 1, 0, samples=count)
    head = movie_of([(tkhd, b'', mdia)], b'')
    # The chunk starts where the hole does, after the movie box.
    data = head + hole
    tkhd, mdia = movie_track(1, b'vide', visual_entry(b'mp4v', 16, 16), 1, len(data), samples=count)
    data = movie_of([(tkhd, b'', mdia)], b'') + hole
    return data, len(data) + count


def large_run(count):
    tkhd, mdia = movie_track(1, b'vide', visual_entry(b'mp4v', 16, 16), 1, 0, samples=0)
    mvex = box(b'mvex', full_box(b'trex', 0, struct.pack('>5I', 1, 1, 1, 1, 0)))
    head = movie_of([(tkhd, b'', mdia)], b'', mvex)
    tfhd = full_box(b'tfhd', 0x020018, struct.pack('>III', 1, 1, 1))
    trun = full_box(b'trun', 0x1, struct.pack('>Ii', count, 0))
    moof = box(b'moof', full_box(b'mfhd', 0, struct.pack('>I', 1)) + box(b'traf', tfhd + trun))
    data = head + moof + struct.pack('>I4sQ', 1, b'mdat', 16 + count)
    return data, len(data) + count


def chapter_track(count):
    video_entry = visual_entry(b'mp4v', 16, 16)
    text_entry = box(b'text', bytes(6) + b'\0\1' + bytes(4 + 12 + 8 + 2 + 2 + 2 + 6) + b'\0')
    start = media_start()
    video = movie_track(1, b'vide', video_entry, [1], start)
    text = movie_track(2, b'text', text_entry, 2, start + 1, samples=count)
    tref = box(b'tref', box(b'chap', struct.pack('>I', 2)))
    return movie_of([(video[0], tref, video[1]), (text[0], b'', text[1])], box(b'mdat', bytes(1 + 2 * count)))


def cast_list(count):
    names = b''.join(b'<dict><key>name</key><string>N%d</string></dict>' % i for i in range(count))
    return (b'<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>cast</key><array>' + names
            + b'</array></dict></plist>\n')


def subrip(count):
    cues = []
    for i in range(count):
        ms = i * 10
        cues.append('%d\n%02d:%02d:%02d,%03d --> %02d:%02d:%02d,%03d\nLine %d\n\n' % (
            i + 1, ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000,
            (ms + 5) // 3600000, (ms + 5) // 60000 % 60, (ms + 5) // 1000 % 60, (ms + 5) % 1000, i))
    return ''.join(cues).encode()


def ebml(element_id, payload):
    size = len(payload)
    length = 1
    while size >= (1 << (7 * length)) - 1:
        length += 1
    return element_id + ((1 << (7 * length)) | size).to_bytes(length, 'big') + payload


def ebml_uint(element_id, value):
    return ebml(element_id, value.to_bytes(max(1, (value.bit_length() + 7) // 8), 'big'))


def matroska_attachments(count, width, height):
    header = ebml(b'\x1a\x45\xdf\xa3', ebml_uint(b'\x42\x86', 1) + ebml_uint(b'\x42\xf7', 1)
                  + ebml_uint(b'\x42\xf2', 4) + ebml_uint(b'\x42\xf3', 8) + ebml(b'\x42\x82', b'matroska')
                  + ebml_uint(b'\x42\x87', 4) + ebml_uint(b'\x42\x85', 2))
    info = ebml(b'\x15\x49\xa9\x66', ebml_uint(b'\x2a\xd7\xb1', 1000000) + ebml(b'\x4d\x80', b'x')
                + ebml(b'\x57\x41', b'x') + ebml(b'\x44\x89', struct.pack('>d', 1000.0)))
    tracks = ebml(b'\x16\x54\xae\x6b', ebml(b'\xae', ebml_uint(b'\xd7', 1) + ebml_uint(b'\x73\xc5', 1)
                                           + ebml_uint(b'\x83', 0x11) + ebml(b'\x86', b'S_TEXT/UTF8')))
    picture = tiny_png(width, height)
    files = b''.join(ebml(b'\x61\xa7', ebml(b'\x46\x6e', b'cover%d.png' % i) + ebml(b'\x46\x60', b'image/png')
                                      + ebml(b'\x46\x5c', picture) + ebml_uint(b'\x46\xae', i + 1))
                     for i in range(count))
    cluster = ebml(b'\x1f\x43\xb6\x75', ebml_uint(b'\xe7', 0) + ebml(b'\xa3', b'\x81\x00\x00\x80x'))
    return header + ebml(b'\x18\x53\x80\x67', info + tracks + ebml(b'\x19\x41\xa4\x69', files) + cluster)


def hidden_scans(size, scans):
    def segment(marker, payload):
        return b'\xff' + bytes([marker]) + struct.pack('>H', len(payload) + 2) + payload
    picture = b'\xff\xd8' + segment(0xdb, b'\0' + b'\1' * 64)
    picture += segment(0xc2, b'\x08' + struct.pack('>HH', size, size) + b'\x01\x01\x11\x00')
    picture += segment(0xc4, b'\x00\x01' + b'\0' * 16) + segment(0xc4, b'\x10\x01' + b'\0' * 15 + b'\xe0')
    picture += segment(0xda, b'\x01\x01\x00\x00\x00\x00') + b'\0' * 128
    picture += (segment(0xda, b'\x01\x01\x00\x01\x3f\x00') + b'\0' * 8) * scans
    return b'\0' * 4 + picture + b'\xff\xd9'


def main(arguments):
    if len(arguments) < (2 if arguments[:1] == ['declared-mkv'] else 3):
        sys.exit(__doc__)
    command, out = arguments[0], arguments[1]
    if command == 'binary-plist':
        data = nested_binary_plist(arguments[2].encode(), int(arguments[3]), int(arguments[4]))
    elif command == 'xml-plist':
        data = nested_xml_plist(arguments[2].encode(), int(arguments[3]))
    elif command == 'shared-plist':
        data = shared_binary_plist(arguments[2].encode(), int(arguments[3]), int(arguments[4]), arguments[5:] == ['person'])
    elif command == 'entity-xml':
        data = entity_xml(arguments[2], int(arguments[3]), arguments[4] if len(arguments) > 4 else 'utf-8')
    elif command == 'sibling-reply':
        data = sibling_reply(arguments[2], int(arguments[3]))
    elif command == 'edited-movie':
        numbers = [int(value) for value in arguments[2:6]]
        data = edited_movie(*numbers, forms=arguments[6:])
    elif command == 'tagged-movie':
        with open(arguments[1], 'rb') as source, open(arguments[3], 'rb') as item:
            data = tagged_movie(source.read(), item.read())
        out = arguments[2]
    elif command in ('padded-movie', 'covered-movie', 'sparse-movie'):
        with open(arguments[1], 'rb') as source:
            data = source.read()
        out = arguments[2]
        if command == 'padded-movie':
            data = padded_movie(data, int(arguments[3]))
        elif command == 'covered-movie':
            data = covered_movie(data, int(arguments[3]), int(arguments[4]), int(arguments[5]))
        else:
            data, length = sparse_movie_header(data, int(arguments[3]))
            with open(out, 'wb') as file:
                file.write(data)
                file.truncate(length)
            return
    elif command == 'damaged-fragments':
        data = damaged_fragments(int(arguments[2]))
    elif command == 'nul-list':
        data = nul_list(int(arguments[2]))
    elif command == 'picture-tracks':
        data = picture_tracks(int(arguments[2]), int(arguments[3]), int(arguments[4]))
    elif command in ('sparse-samples', 'large-run'):
        made = sparse_samples if command == 'sparse-samples' else large_run
        data, length = made(int(arguments[2]))
        with open(out, 'wb') as file:
            file.write(data)
            file.truncate(length)
        return
    elif command == 'chapter-track':
        data = chapter_track(int(arguments[2]))
    elif command == 'cast-list':
        data = cast_list(int(arguments[2]))
    elif command == 'subrip':
        data = subrip(int(arguments[2]))
    elif command == 'matroska-attachments':
        data = matroska_attachments(int(arguments[2]), int(arguments[3]), int(arguments[4]))
    elif command == 'nested-mkv':
        data = nested_mkv(int(arguments[2]))
    elif command == 'declared-mkv':
        data = declared_mkv()
    elif command == 'laced-mkv':
        data = laced_mkv(int(arguments[2]), int(arguments[3]))
    elif command == 'hidden-scans':
        data = hidden_scans(int(arguments[2]), int(arguments[3]))
    elif command == 'timing-jumps':
        with open(arguments[1], 'rb') as source:
            options = arguments[6:]
            declared = next((True if option == 'declared' else float(option.split('=', 1)[1])
                             for option in options if option.startswith('declared')), None)
            data = timing_jumps(source.read(), float(arguments[3]), int(arguments[4]),
                                (arguments[5] if len(arguments) > 5 else 'soun').encode(), declared)
        out = arguments[2]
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
