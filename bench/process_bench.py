#!/usr/bin/env python3
"""The vpc process as a user meets it, against flashrom's dummy programmer.

Runs, alternately and each from a fresh copy of its files:
  update  - vpc ROMSMITH.EXE BIOS.OMF, answered "y" twice, on the default
            board (16 sectors of 64 KB and the microcode sector), ending in
            the cold restart the file asks for (status 240);
  flashrom - flashrom -p dummy:emulate=VARIABLE_SIZE,size=1048576,image=...
            -w NEW: the same 1 MB written to an emulated chip;
  usage   - vpc ROMSMITH.EXE /? (the utility's usage text, status 1), beside
  help    - vpc --help (vpc's own, which starts no virtual PC).
Prints the median wall time of each side, the update's ratio to flashrom
and the update's peak memory (maximum resident set, from GNU time in a run
of its own: a child of this script would count the script's own pages).
No figure is asserted.

  bench/process_bench.py [--build DIR] [--pairs N]

DIR holds vpc, omftool and dos/ROMSMITH.EXE (default build/bench, configured
as a Release build and built here when vpc is missing). flashrom is Debian's
package, installed here when missing (as is GNU time); it is only ever run
as the other side.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHIP_SIZE = 1 << 20


GNU_TIME = "/usr/bin/time"


def ensure_tools():
    missing = [package for package, path in (("flashrom", shutil.which("flashrom")),
                                             ("time", shutil.which(GNU_TIME))) if not path]
    if not missing:
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq"] + missing, check=True, env=env)


def ensure_build(build):
    if os.path.exists(os.path.join(build, "vpc")):
        return
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                    "-DBUILD_TESTING=OFF", "-DROMSMITH_BENCH=OFF"], check=True,
                   stdout=subprocess.DEVNULL)
    jobs = os.environ.get("JOBS", "5")
    subprocess.run(["cmake", "--build", build, "-j", jobs, "--target", "vpc", "omftool",
                    "romsmith_exe"], check=True, stdout=subprocess.DEVNULL)


def timed(argv, cwd, stdin=b""):
    """Wall seconds and exit status of one process, its input in a pipe."""
    r, w = os.pipe()
    os.write(w, stdin)
    os.close(w)
    start = time.perf_counter()
    child = subprocess.Popen(argv, cwd=cwd, stdin=r, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    status = child.wait()
    seconds = time.perf_counter() - start
    os.close(r)
    return seconds, status


def peak_kb(argv, cwd, stdin=b""):
    """The maximum resident set of one process, in KB."""
    done = subprocess.run([GNU_TIME, "-f", "%M"] + argv, cwd=cwd, input=stdin,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
    return int(done.stderr.decode().strip().splitlines()[-1])


def prepare(work, build):
    vpc = os.path.join(build, "vpc")
    omftool = os.path.join(build, "omftool")
    run = lambda argv: subprocess.run(argv, cwd=work, check=True, stdout=subprocess.DEVNULL)
    subprocess.run([vpc, "ROMSMITH.EXE", "/ARCHIVE", "NOW.OMF"], cwd=work,
                   stdout=subprocess.DEVNULL, check=False)
    run([omftool, "build", "bios", "--release", "41170A00", "--flash", "board/flash.bin",
         "--bios-kind", "2", "--system-id", "0x01A01234", "--sector-mask", "0xFFFF",
         "--auth-type", "1", "--seal", "--id-text", "41170A00 BENCH", "-o", "BIOS.OMF"])
    run([omftool, "microcode", "intel-update", "--signature", "0x683", "--flags", "0x02",
         "--revision", "0x11", "--date", "0x11012026", "-o", "P6_INTEL.BIN"])
    shutil.copytree(os.path.join(work, "board"), os.path.join(work, "board.start"))
    with open(os.path.join(work, "board", "flash.bin"), "rb") as f:
        new = f.read()
    with open(os.path.join(work, "NEW.BIN"), "wb") as f:
        f.write(bytes(b ^ 0x5A for b in new[:CHIP_SIZE]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--pairs", type=int, default=11)
    args = parser.parse_args()
    if args.pairs < 7:
        parser.error("at least 7 pairs")
    build = os.path.abspath(args.build)
    ensure_tools()
    ensure_build(build)
    vpc = os.path.join(build, "vpc")

    with tempfile.TemporaryDirectory(prefix="romsmith-process-bench-") as work:
        prepare(work, build)
        board, start = os.path.join(work, "board"), os.path.join(work, "board.start")
        chip = os.path.join(work, "CHIP.BIN")

        update_argv = [vpc, "ROMSMITH.EXE", "BIOS.OMF"]

        def fresh_board():
            shutil.rmtree(board)
            shutil.copytree(start, board)

        def update():
            fresh_board()
            seconds, status = timed(update_argv, work, b"y\ny\n")
            if status != 240:
                sys.exit(f"the update ended with status {status}, not 240")
            return seconds

        def flashrom():
            with open(chip, "wb") as f:
                f.write(b"\xff" * CHIP_SIZE)
            seconds, status = timed(
                ["flashrom", "-p", f"dummy:emulate=VARIABLE_SIZE,size={CHIP_SIZE},image={chip}",
                 "-w", "NEW.BIN"], work)
            if status != 0:
                sys.exit(f"flashrom ended with status {status}")
            return seconds

        def plain(argv, want):
            seconds, status = timed(argv, work)
            if status != want:
                sys.exit(f"{' '.join(argv[1:])} ended with status {status}, not {want}")
            return seconds

        sides = {"update": [], "flashrom": [], "usage": [], "help": []}
        peaks = []
        update()  # warms the caches
        flashrom()
        for _ in range(args.pairs):
            sides["update"].append(update())
            sides["flashrom"].append(flashrom())
            sides["usage"].append(plain([vpc, "ROMSMITH.EXE", "/?"], 1))
            sides["help"].append(plain([vpc, "--help"], 0))
            fresh_board()
            peaks.append(peak_kb(update_argv, work, b"y\ny\n"))

    med = {name: statistics.median(times) for name, times in sides.items()}
    print(f"{args.pairs} alternating pairs, medians:")
    for name in sides:
        print(f"  {name:9s} {med[name] * 1000:9.2f} ms")
    print(f"  update / flashrom   {med['update'] / med['flashrom']:.4f}x")
    print(f"  usage / vpc --help  {med['usage'] / med['help']:.2f}x")
    print(f"  update peak memory  {statistics.median(peaks) / 1024:.1f} MB (median)")


if __name__ == "__main__":
    main()
