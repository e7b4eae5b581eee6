#!/usr/bin/env python3
"""Compares what the DOSBox run left (DOS_DIR) with the built-in utility's
runs under vpc (VPC_DIR): the archives byte for byte but for the bytes the
clocks give, and the screen of the line-end check with the usage text.

usage: compare.py DOS_DIR VPC_DIR
"""
import sys
from pathlib import Path

HEADER = 112
DATE_STAMP = range(0x05, 0x15)  # the DOS date and time the archive was made
# A CMOS archive holds a record of four bytes per register after the header;
# the clock's registers tick, and DOSBox's CMOS has 64 registers, so 40h-4Dh
# are its clock again.
CLOCK_REGISTERS = list(range(0x00, 0x0E)) + list(range(0x40, 0x4E))
SCREEN_COLUMNS = 80


def fail(message):
    print(f"dosbox update: {message}", file=sys.stderr)
    return True


def clocked_bytes(name, size):
    """The offsets whose bytes depend on the time: the time stamp, then the
    checksum byte that covers it (checked on its own)."""
    skip = set(DATE_STAMP) | {size - 1}
    if name.startswith("C"):
        for register in CLOCK_REGISTERS:
            skip |= set(range(HEADER + 4 * register, HEADER + 4 * register + 4))
    return skip


def compare_archive(dos, vpc, name):
    a, b = (d / name for d in (dos, vpc))
    if not a.exists() or not b.exists():
        return fail(f"{name} was not written under {'DOSBox' if not a.exists() else 'vpc'}")
    a, b = a.read_bytes(), b.read_bytes()
    if len(a) != len(b):
        return fail(f"{name}: {len(a)} bytes under DOSBox, {len(b)} under vpc")
    if sum(a) % 256 != 0:
        return fail(f"{name}: its bytes do not add up to 0 under DOSBox")
    skip = clocked_bytes(name, len(a))
    differ = [i for i in range(len(a)) if a[i] != b[i] and i not in skip]
    if differ:
        shown = ", ".join(f"{i:#x}: {a[i]:#04x} not {b[i]:#04x}" for i in differ[:8])
        return fail(f"{name} differs from vpc's at {len(differ)} offsets ({shown})")
    return False


def screen_rows(path):
    rows = path.read_bytes().decode("latin-1").split("\r\n")
    rows = [r.rstrip(" ") for r in rows]
    while rows and rows[-1] == "":
        rows.pop()
    return rows


def main():
    dos, vpc = Path(sys.argv[1]), Path(sys.argv[2])
    failed = False
    for name in ("BEFORE.OMF", "AFTER.OMF", "C1234_01.OMF"):
        failed |= compare_archive(dos, vpc, name)
    for directory, form in ((dos, "DOSBox"), (vpc, "vpc")):
        cmos = directory / "C1234_01.OMF"
        if cmos.exists() and cmos.read_bytes()[HEADER + 4 * 0x3B + 3] != 0x5A:
            failed |= fail(f"the companion CMOS file was not written under {form}")
    before, after = dos / "BEFORE.OMF", dos / "AFTER.OMF"
    if before.exists() and after.exists() and before.read_bytes() == after.read_bytes():
        failed |= fail("the update changed nothing in the flash")
    usage = (vpc / "usage.txt").read_bytes().decode("latin-1").rstrip("\n").split("\n")
    if not (dos / "SCREEN.TXT").exists():
        failed |= fail("no screen dump")
    elif screen_rows(dos / "SCREEN.TXT") != [line[:SCREEN_COLUMNS].rstrip(" ") for line in usage]:
        failed |= fail("the usage text through the BIOS teletype does not read line by line:")
        sys.stderr.write((dos / "SCREEN.TXT").read_bytes().decode("latin-1"))
    return 1 if failed else 0


sys.exit(main())
