"""A transport stream of COUNT programs, each with one AC-3 stream of its own
carrying one frame: ts-programs.py COUNT AC3_FILE OUT (the first frame of
AC3_FILE is used)."""
import struct, sys


def crc32_mpeg(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def packets(pid, payload, counter):
    out = []
    first = True
    while payload or first:
        chunk, payload = payload[:184], payload[184:]
        header = struct.pack('>BHB', 0x47, (0x4000 if first else 0) | pid, 0x10 | (counter[pid] & 15))
        counter[pid] = counter[pid] + 1
        if len(chunk) < 184:  # stuffing in an adaptation field
            pad = 184 - len(chunk) - 1
            header = struct.pack('>BHB', 0x47, (0x4000 if first else 0) | pid, 0x30 | ((counter[pid] - 1) & 15))
            field = bytes([pad]) + (bytes([0]) + b'\xff' * (pad - 1) if pad > 0 else b'')
            out.append(header + field + chunk)
        else:
            out.append(header + chunk)
        first = False
    return b''.join(out)


def section(table_id, extension, body, number=0, last=0):
    length = 5 + len(body) + 4
    head = struct.pack('>BHHBBB', table_id, 0xB000 | length, extension, 0xC1, number, last) + body
    return head + struct.pack('>I', crc32_mpeg(head))


def main():
    count, frame_path, out_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    frame = open(frame_path, 'rb').read()
    # One AC-3 frame: its size from the sync frame's code (the file holds several).
    frame = frame[:len(frame) // max(1, frame.count(b'\x0b\x77'))]
    counter = {}
    pmt_pid = lambda i: 0x100 + i
    es_pid = lambda i: 0x1000 + i
    for i in range(count):
        counter[pmt_pid(i)] = counter[es_pid(i)] = 0
    counter[0] = 0
    entries = [struct.pack('>HH', i + 1, 0xE000 | pmt_pid(i)) for i in range(count)]
    per_section = 250
    chunks = [entries[k:k + per_section] for k in range(0, len(entries), per_section)]
    pat = b''.join(packets(0, b'\x00' + section(0x00, 1, b''.join(c), n, len(chunks) - 1), counter)
                   for n, c in enumerate(chunks))
    data = [pat]
    for i in range(count):
        body = struct.pack('>HH', 0xE000 | es_pid(i), 0xF000) + struct.pack('>BHH', 0x81, 0xE000 | es_pid(i), 0xF000)
        data.append(packets(pmt_pid(i), b'\x00' + section(0x02, i + 1, body), counter))
    for i in range(count):
        pts = 90000
        pts_bytes = bytes([0x21 | ((pts >> 29) & 0x0E), (pts >> 22) & 0xFF, 0x01 | ((pts >> 14) & 0xFE),
                           (pts >> 7) & 0xFF, 0x01 | ((pts << 1) & 0xFE)])
        pes = b'\x00\x00\x01\xbd' + struct.pack('>H', 3 + 5 + len(frame)) + b'\x84\x80\x05' + pts_bytes + frame
        data.append(packets(es_pid(i), pes, counter))
    open(out_path, 'wb').write(b''.join(data))


main()
