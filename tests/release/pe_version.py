#!/usr/bin/env python3
"""Reads the version resource of a Windows executable straight from the PE file, so that
the version a user sees in Explorer's Properties can be checked without Windows or Wine.

    pe_version.py FILE                    prints the fixed and the string versions
    pe_version.py FILE --expect 1.1.0     exits 1 unless both say 1.1.0 (1.1.0.0 fixed)
"""
import argparse
import struct
import sys

RT_VERSION = 16
FIXED_SIGNATURE = 0xFEEF04BD


class PeError(Exception):
    pass


def u16(data, off):
    return struct.unpack_from("<H", data, off)[0]


def u32(data, off):
    return struct.unpack_from("<I", data, off)[0]


def sections(data):
    """The section table as (virtual address, virtual size, raw offset, raw size), and the
    resource directory's RVA."""
    if data[:2] != b"MZ":
        raise PeError("no MZ header")
    pe = u32(data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise PeError("no PE signature at 0x%X" % pe)
    coff = pe + 4
    count = u16(data, coff + 2)
    optional = coff + 20
    optional_size = u16(data, coff + 16)
    magic = u16(data, optional)
    directories = {0x10B: optional + 96, 0x20B: optional + 112}.get(magic)
    if directories is None:
        raise PeError("unknown optional header magic 0x%X" % magic)
    resource_rva = u32(data, directories + 2 * 8)
    table = optional + optional_size
    result = []
    for i in range(count):
        s = table + 40 * i
        result.append((u32(data, s + 12), u32(data, s + 8), u32(data, s + 20), u32(data, s + 16)))
    return result, resource_rva


def rva_to_offset(table, rva):
    for address, size, raw, raw_size in table:
        if address <= rva < address + max(size, raw_size):
            return raw + rva - address
    raise PeError("RVA 0x%X is in no section" % rva)


def first_entry(data, directory, wanted_id=None):
    """The offset field of the entry with WANTED_ID (or of the first entry) of a resource
    directory; the high bit says whether it points to a further directory."""
    named = u16(data, directory + 12)
    ids = u16(data, directory + 14)
    for i in range(named + ids):
        entry = directory + 16 + 8 * i
        name = u32(data, entry)
        if wanted_id is None or (not name & 0x80000000 and name == wanted_id):
            return u32(data, entry + 4)
    raise PeError("no resource entry %s" % ("at all" if wanted_id is None else wanted_id))


def version_resource(data):
    table, resource_rva = sections(data)
    if resource_rva == 0:
        raise PeError("no resource directory")
    base = rva_to_offset(table, resource_rva)
    offset = first_entry(data, base, RT_VERSION)
    for _level in ("name", "language"):
        if not offset & 0x80000000:
            raise PeError("version resource directory is too shallow")
        offset = first_entry(data, base + (offset & 0x7FFFFFFF))
    entry = base + offset
    start = rva_to_offset(table, u32(data, entry))
    return data[start:start + u32(data, entry + 4)]


def align4(n):
    return (n + 3) & ~3


def read_key(block, off, end):
    chars = []
    while off + 1 < end:
        c = u16(block, off)
        off += 2
        if c == 0:
            break
        chars.append(chr(c))
    return "".join(chars), off


def parse_node(block, off):
    """One VS_VERSIONINFO-style node: (key, value offset, value length field, type,
    child offsets, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", block, off)
    if length < 6:
        raise PeError("version node of length %d at 0x%X" % (length, off))
    end = min(off + length, len(block))
    key, after_key = read_key(block, off + 6, end)
    value = align4(after_key)
    value_bytes = value_length * 2 if kind == 1 else value_length
    children = []
    child = align4(value + value_bytes)
    while child + 6 <= end:
        child_length = u16(block, child)
        if child_length == 0:
            break
        children.append(child)
        child = align4(child + child_length)
    return key, value, value_length, kind, children, end


def parse_version(block):
    """The fixed file and product versions as dotted quads, and the strings of every
    string table, from a VS_VERSION_INFO block."""
    key, value, value_length, _kind, children, _end = parse_node(block, 0)
    if key != "VS_VERSION_INFO":
        raise PeError("version block key is %r" % key)
    if value_length < 52 or u32(block, value) != FIXED_SIGNATURE:
        raise PeError("no VS_FIXEDFILEINFO")

    def quad(ms, ls):
        return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    fixed = {
        "FileVersion": quad(u32(block, value + 8), u32(block, value + 12)),
        "ProductVersion": quad(u32(block, value + 16), u32(block, value + 20)),
    }
    strings = {}
    for child in children:
        if parse_node(block, child)[0] != "StringFileInfo":
            continue
        for table in parse_node(block, child)[4]:
            for string in parse_node(block, table)[4]:
                name, text, _length, _kind, _children, end = parse_node(block, string)
                strings[name] = read_key(block, text, end)[0]
    return fixed, strings


def mismatches(fixed, strings, expected):
    wanted_quad = ".".join((expected.split(".") + ["0"] * 4)[:4])
    problems = []
    for name in ("FileVersion", "ProductVersion"):
        if fixed[name] != wanted_quad:
            problems.append("fixed %s: got %s, wanted %s" % (name, fixed[name], wanted_quad))
        got = strings.get(name)
        if got != expected:
            problems.append("string %s: got %r, wanted %r" % (name, got, expected))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file")
    parser.add_argument("--expect", metavar="VERSION")
    args = parser.parse_args()
    try:
        with open(args.file, "rb") as f:
            fixed, strings = parse_version(version_resource(f.read()))
    except (OSError, PeError, struct.error) as e:
        print("%s: %s" % (args.file, e), file=sys.stderr)
        return 1
    for name, value in sorted(fixed.items()):
        print("fixed %s %s" % (name, value))
    for name, value in sorted(strings.items()):
        print("string %s %s" % (name, value))
    if args.expect:
        problems = mismatches(fixed, strings, args.expect)
        for p in problems:
            print("%s: %s" % (args.file, p), file=sys.stderr)
        return 1 if problems else 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
