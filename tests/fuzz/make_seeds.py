#!/usr/bin/env python3
"""Cuts seed inputs for the volume-level fuzz targets out of real NTFS volumes.

    tests/fuzz/make_seeds.py OUT VOLUME.img...

For each volume it writes into OUT/boot, OUT/directory and OUT/attribute_list
(see tests/fuzz/fuzz_volume.h for the input layout): the boot sector with
$MFT's first records moved next to it; the root directory with a subfolder,
hiberfil.sys and the first index blocks, their records renumbered into the
small volume and their clusters moved after its $MFT (and the same for a root
whose index spilled into extension records); and each record that
has an attribute list, with the records the list names. Only the first few
clusters of anything are kept, so that every seed stays a few KiB.
"""
import os
import struct
import sys

MFT_AT = 8192
DATA_AT = MFT_AT + 16 * 1024
PATH_BYTES = 32


def u16(b, o):
    return struct.unpack_from('<H', b, o)[0]


def u32(b, o):
    return struct.unpack_from('<I', b, o)[0]


def u64(b, o):
    return struct.unpack_from('<Q', b, o)[0]


def apply_fixups(buf, size):
    at, count = u16(buf, 4), u16(buf, 6)
    for i in range(1, min(count, size // 512 + 1)):
        buf[i * 512 - 2:i * 512] = buf[at + 2 * i:at + 2 * i + 2]


def prepare_fixups(buf, size):
    at, count = u16(buf, 4), u16(buf, 6)
    usn = buf[at:at + 2]
    for i in range(1, min(count, size // 512 + 1)):
        buf[at + 2 * i:at + 2 * i + 2] = buf[i * 512 - 2:i * 512]
        buf[i * 512 - 2:i * 512] = usn


def decode_runs(attr):
    runs, p, lcn, vcn = [], u16(attr, 0x20), 0, 0
    while p < len(attr) and attr[p]:
        ln, lo = attr[p] & 15, attr[p] >> 4
        length = int.from_bytes(attr[p + 1:p + 1 + ln], 'little')
        if lo:
            lcn += int.from_bytes(attr[p + 1 + ln:p + 1 + ln + lo], 'little', signed=True)
            runs.append((vcn, length, lcn))
        else:
            runs.append((vcn, length, None))
        vcn += length
        p += 1 + ln + lo
    return runs


def attributes(rec):
    """(offset, type, length, name) of each attribute of a record."""
    p = u16(rec, 0x14)
    while p + 8 <= 1024 and u32(rec, p) != 0xFFFFFFFF:
        length = u32(rec, p + 4)
        if length < 0x18 or p + length > 1024:
            break
        n = rec[p + 9]
        name = bytes(rec[p + u16(rec, p + 10):p + u16(rec, p + 10) + 2 * n]).decode('utf-16-le', 'replace')
        yield p, u32(rec, p), length, name
        p += length


class Volume:
    def __init__(self, path):
        with open(path, 'rb') as f:
            self.bytes = f.read()
        b = self.bytes
        spc = b[0x0D]
        self.cluster = u16(b, 0x0B) * (spc if spc <= 0x80 else 1 << (256 - spc))
        rec0 = bytearray(b[u64(b, 0x30) * self.cluster:][:1024])
        apply_fixups(rec0, 1024)
        self.mft = decode_runs(next(rec0[p:p + n] for p, t, n, _ in attributes(rec0) if t == 0x80))

    def clusters(self, runs, vcn, count):
        out = bytearray()
        for v in range(vcn, vcn + count):
            hit = [(rv, ln, lcn) for rv, ln, lcn in runs if rv <= v < rv + ln]
            if not hit or hit[0][2] is None:
                out += bytes(self.cluster)
            else:
                rv, _, lcn = hit[0]
                at = (lcn + v - rv) * self.cluster
                out += self.bytes[at:at + self.cluster]
        return out

    def record(self, number):
        byte = number * 1024
        c = self.cluster
        raw = self.clusters(self.mft, byte // c, (byte % c + 1024 + c - 1) // c)
        rec = bytearray(raw[byte % c:byte % c + 1024])
        apply_fixups(rec, 1024)
        return rec

    def count(self):
        return sum(ln for _, ln, _ in self.mft) * self.cluster // 1024


def encode_run(length, lcn):
    lb = (length.bit_length() + 8) // 8
    ob = (lcn.bit_length() + 8) // 8
    return bytes([(ob << 4) | lb]) + length.to_bytes(lb, 'little') + lcn.to_bytes(ob, 'little') + b'\0'


class Data:
    """The clusters after the small volume's $MFT."""

    def __init__(self, cluster):
        self.cluster, self.bytes = cluster, bytearray()

    def place(self, chunk):
        lcn = (DATA_AT + len(self.bytes)) // self.cluster
        self.bytes += chunk + bytes(-len(chunk) % self.cluster)
        return lcn


def move_clusters(vol, rec, p, data, most):
    """The non-resident attribute at p keeps at most `most` bytes, moved into data."""
    attr = rec[p:p + u32(rec, p + 4)]
    c = vol.cluster
    size = min(u64(attr, 0x30), most)
    count = max(1, (size + c - 1) // c)
    chunk = vol.clusters(decode_runs(attr), 0, count)
    lcn = data.place(chunk)
    runs = encode_run(count, lcn)
    at = p + u16(attr, 0x20)
    if at + len(runs) > p + len(attr):
        return None
    rec[at:p + len(attr)] = runs + bytes(p + len(attr) - at - len(runs))
    struct.pack_into('<QQ', rec, p + 0x10, 0, count - 1)
    struct.pack_into('<QQQ', rec, p + 0x28, count * c, size, size)
    return chunk, lcn


def put_record(slots, slot, rec):
    struct.pack_into('<I', rec, 0x2C, slot)
    slots[slot] = rec


def volume_input(cluster, slots, data, pick=0):
    first, last = min(slots), max(slots)
    head = bytes([cluster.bit_length() - 10, first, last - first + 1, pick])
    body = b''.join(bytes(slots.get(n, bytes(1024))) for n in range(first, last + 1))
    return head + body + bytes(data.bytes)


def index_entries(buf, header):
    p, end = header + u32(buf, header), header + u32(buf, header + 4)
    while p + 16 <= end:
        length, flags = u16(buf, p + 8), u16(buf, p + 12)
        if length < 16 or flags & 2:
            return
        if u16(buf, p + 10) >= 0x42:
            n = buf[p + 0x50]
            yield p, bytes(buf[p + 0x52:p + 0x52 + 2 * n]).decode('utf-16-le', 'replace')
        p += length


def renumber(buf, header, names):
    """Entries named in `names` (lower case -> slot) point at their slot; the original numbers."""
    found = {}
    for p, name in index_entries(buf, header):
        slot = names.get(name.lower())
        if slot is not None and name.lower() not in found:
            found[name.lower()] = u64(buf, p) & 0xFFFFFFFFFFFF
            buf[p:p + 6] = slot.to_bytes(6, 'little')
    return found


def directory_seed(vol, path, blocks=1):
    data, slots = Data(vol.cluster), {}
    root = vol.record(5)
    parts = [s for s in path.split('/') if s]
    wanted = {parts[0].lower(): 6, 'hiberfil.sys': 7} if parts else {'hiberfil.sys': 7}
    originals = {}
    for p, t, n, name in list(attributes(root)):
        if t == 0x90 and name == '$I30':
            originals.update(renumber(root, p + u16(root, p + 0x14) + 0x10, wanted))
    for p, t, n, name in list(attributes(root)):
        if t == 0xA0 and name == '$I30' and root[p + 8] == 1:
            ir = next((q for q, tt, _, nn in attributes(root) if tt == 0x90), None)
            if ir is None:  # the index root lies in an extension record (spilled_root_seed)
                continue
            block = u32(root, ir + u16(root, ir + 0x14) + 0x08)
            moved = move_clusters(vol, root, p, data, blocks * block)
            if moved:
                chunk, lcn = moved
                at = lcn * vol.cluster - DATA_AT
                for b in range(0, len(chunk) - block + 1, block):
                    blk = data.bytes[at + b:at + b + block]
                    if blk[:4] != b'INDX':
                        continue
                    apply_fixups(blk, block)
                    originals.update(renumber(blk, 0x18, wanted))
                    prepare_fixups(blk, block)
                    data.bytes[at + b:at + b + block] = blk
    put_record(slots, 5, root)
    for name, slot in wanted.items():
        if name in originals and originals[name] < vol.count():
            rec = vol.record(originals[name])
            for p, t, n, aname in list(attributes(rec)):
                if rec[p + 8] == 1 and (t == 0x80 or (t == 0xA0 and aname == '$I30')):
                    move_clusters(vol, rec, p, data, vol.cluster)
            put_record(slots, slot, rec)
    return path.encode().ljust(PATH_BYTES, b'\0')[:PATH_BYTES] + volume_input(vol.cluster, slots, data)


def spilled_root_seed(vol, path, blocks=1):
    """A root whose record overflowed: its attribute list's records (the base in slot 5,
    the extension records in slots 8 on), each index root renumbered, the first index
    blocks of the allocation's first extent moved and renumbered; None without a list."""
    root = vol.record(5)
    lists = [p for p, t, _, _ in attributes(root) if t == 0x20]
    if not lists:
        return None
    p, data = lists[0], Data(vol.cluster)
    if root[p + 8] == 1:
        moved = move_clusters(vol, root, p, data, 4 * vol.cluster)
        if not moved:
            return None
        value, at, held = bytearray(moved[0][:u64(root, p + 0x30)]), moved[1] * vol.cluster - DATA_AT, data.bytes
    else:
        at, held = p + u16(root, p + 0x14), root
        value = root[at:at + u32(root, p + 0x10)]
    refs, q = {5: 5}, 0
    while q + 0x20 <= len(value) and u16(value, q + 4) >= 0x20:
        ref = u64(value, q + 0x10) & 0xFFFFFFFFFFFF
        if ref not in refs and len(refs) < 9:
            refs[ref] = 7 + len(refs)
        if ref in refs:
            value[q + 0x10:q + 0x16] = refs[ref].to_bytes(6, 'little')
        q += u16(value, q + 4)
    held[at:at + len(value)] = value
    parts = [s for s in path.split('/') if s]
    wanted = {parts[0].lower(): 6, 'hiberfil.sys': 7}
    slots, originals, block = {}, {}, 4096
    records = {ref: (root if ref == 5 else vol.record(ref)) for ref in refs if ref < vol.count()}
    for rec in records.values():
        for p, t, _, name in attributes(rec):
            if t == 0x90 and name == '$I30':
                block = u32(rec, p + u16(rec, p + 0x14) + 0x08)
                originals.update(renumber(rec, p + u16(rec, p + 0x14) + 0x10, wanted))
    for ref, rec in records.items():
        for p, t, _, name in list(attributes(rec)):
            if t == 0xA0 and name == '$I30' and rec[p + 8] == 1 and u64(rec, p + 0x10) == 0:
                moved = move_clusters(vol, rec, p, data, blocks * block)
                if moved:
                    chunk, lcn = moved
                    base = lcn * vol.cluster - DATA_AT
                    for b in range(0, len(chunk) - block + 1, block):
                        blk = data.bytes[base + b:base + b + block]
                        if blk[:4] == b'INDX':
                            apply_fixups(blk, block)
                            originals.update(renumber(blk, 0x18, wanted))
                            prepare_fixups(blk, block)
                            data.bytes[base + b:base + b + block] = blk
        if ref != 5:
            struct.pack_into('<Q', rec, 0x20, (u64(rec, 0x20) & ~0xFFFFFFFFFFFF) | 5)
        put_record(slots, refs[ref], rec)
    for name, slot in wanted.items():
        if name in originals and originals[name] < vol.count():
            rec = vol.record(originals[name])
            for p, t, _, _ in list(attributes(rec)):
                if rec[p + 8] == 1 and t == 0x80:
                    move_clusters(vol, rec, p, data, vol.cluster)
            put_record(slots, slot, rec)
    return path.encode().ljust(PATH_BYTES, b'\0')[:PATH_BYTES] + volume_input(vol.cluster, slots, data)


def attribute_list_seeds(vol, most=3):
    seeds = []
    for number in range(16, vol.count()):
        if len(seeds) >= most:
            break
        rec = vol.record(number)
        if rec[:4] != b'FILE' or not u16(rec, 0x16) & 1 or u64(rec, 0x20) & 0xFFFFFFFFFFFF:
            continue
        lists = [(p, n) for p, t, n, _ in attributes(rec) if t == 0x20]
        if not lists:
            continue
        p, n = lists[0]
        data, slots = Data(vol.cluster), {}
        if rec[p + 8] == 1:
            moved = move_clusters(vol, rec, p, data, 4 * vol.cluster)
            if not moved:
                continue
            value, at = bytearray(moved[0][:u64(rec, p + 0x30)]), moved[1] * vol.cluster - DATA_AT
        else:
            value, at = rec[p + u16(rec, p + 0x14):p + u16(rec, p + 0x14) + u32(rec, p + 0x10)], None
        refs = {number: 1}
        q = 0
        while q + 0x20 <= len(value) and u16(value, q + 4) >= 0x20:
            ref = u64(value, q + 0x10) & 0xFFFFFFFFFFFF
            if ref not in refs and len(refs) < 15:
                refs[ref] = len(refs) + 1
            if ref in refs:
                value[q + 0x10:q + 0x16] = refs[ref].to_bytes(6, 'little')
            q += u16(value, q + 4)
        if at is None:
            rec[p + u16(rec, p + 0x14):p + u16(rec, p + 0x14) + len(value)] = value
        else:
            data.bytes[at:at + len(value)] = value
        for ap, t, _, _ in list(attributes(rec)):
            if t != 0x20 and rec[ap + 8] == 1:
                move_clusters(vol, rec, ap, data, vol.cluster)
        put_record(slots, 1, rec)
        for ref, slot in refs.items():
            if ref != number and ref < vol.count():
                ext = vol.record(ref)
                struct.pack_into('<Q', ext, 0x20, (u64(ext, 0x20) & ~0xFFFFFFFFFFFF) | 1)
                for ap, t, _, _ in list(attributes(ext)):
                    if ext[ap + 8] == 1:
                        move_clusters(vol, ext, ap, data, vol.cluster)
                put_record(slots, slot, ext)
        seeds.append(volume_input(vol.cluster, slots, data, pick=len(seeds) % 4))
    return seeds


def boot_seed(vol, records=4):
    c = vol.cluster
    lcn = max(1, 512 // c)
    out = bytearray(vol.bytes[:lcn * c])
    struct.pack_into('<Q', out, 0x30, lcn)
    for n in range(records):
        rec = vol.record(n)
        if n == 0:
            for p, t, _, name in list(attributes(rec)):
                if t == 0x80 and not name and rec[p + 8] == 1:
                    total = sum(ln for _, ln, _ in vol.mft)
                    runs = encode_run(total, lcn)
                    at = p + u16(rec, p + 0x20)
                    rec[at:at + len(runs)] = runs
        prepare_fixups(rec, 1024)
        out += rec
    return bytes(out)


def main():
    out, volumes = sys.argv[1], sys.argv[2:]
    for target in ('boot', 'directory', 'attribute_list'):
        os.makedirs(os.path.join(out, target), exist_ok=True)
    for path in volumes:
        vol = Volume(path)
        if not 512 <= vol.cluster <= 4096:
            continue
        stem = os.path.splitext(os.path.basename(path))[0]
        with open(os.path.join(out, 'boot', stem + '.bin'), 'wb') as f:
            f.write(boot_seed(vol))
        for path_name in ('Windows/System32', 'hiberfil.sys', 'System Volume Information'):
            seed = directory_seed(vol, path_name)
            tag = path_name.split('/')[0].split(' ')[0].split('.')[0].lower()
            with open(os.path.join(out, 'directory', stem + '-' + tag + '.bin'), 'wb') as f:
                f.write(seed)
        spilled = spilled_root_seed(vol, 'Windows/System32')
        if spilled:
            with open(os.path.join(out, 'directory', stem + '-spilled.bin'), 'wb') as f:
                f.write(spilled)
        for i, seed in enumerate(attribute_list_seeds(vol)):
            with open(os.path.join(out, 'attribute_list', '%s-%d.bin' % (stem, i)), 'wb') as f:
                f.write(seed)


if __name__ == '__main__':
    main()
