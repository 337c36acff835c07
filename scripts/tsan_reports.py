#!/usr/bin/env python3
"""Reads ThreadSanitizer's report files and prints every report that is not left out by the
suppression file; exits 1 when one is left, 0 when none is.

  scripts/tsan_reports.py SUPPRESSIONS REPORT_FILE...

The sanitizer's own suppressions match a name against every frame of every stack of a report, so an
entry that names a library not built with the sanitizer hides also a race of ours whose stack passes
through that library (a Vulkan call of ours into the driver, say). Here an entry
`own-threads:<library>` leaves a data race out only when the library alone took part in it:
  - both accesses were made by the library's code (the first frame under the sanitizer's is the
    library's), and at least one of them on a thread that the library itself started;
  - the memory is a heap block that the library allocated.
An access made by a frame of ours, memory of ours, or any other kind of report is always reported.
"""
import re
import sys

FRAME = re.compile(r"^\s+#\d+ .*\((?P<module>[^()+]+)\+0x[0-9a-f]+\)\s*$")
ACCESS = re.compile(r"^  (?:Previous )?(?:[Aa]tomic )?(?:[Rr]ead|[Ww]rite) of size \d+ at \S+ by "
                    r"(?:main thread|thread (?P<thread>T\d+))")
HEAP = re.compile(r"^  Location is heap block ")
THREAD = re.compile(r"^  Thread (?P<thread>T\d+) .* created by .* at:")
TALLY = re.compile(r"^ThreadSanitizer: reported \d+ warnings$")


def base(module):
    return module.rsplit("/", 1)[-1]


def first_own_frame(frames):
    """The module of the first frame that is not the sanitizer's, or None."""
    for module in frames:
        if not base(module).startswith("libtsan"):
            return base(module)
    return None


def sections(report):
    """(header line, [frame modules]) for each block of the report."""
    blocks = []
    for line in report:
        match = FRAME.match(line)
        if match and blocks:
            blocks[-1][1].append(match.group("module"))
        elif line.startswith("  ") and not line.startswith("    "):
            blocks.append((line, []))
    return blocks


def left_out(report, libraries):
    if not any("WARNING: ThreadSanitizer: data race" in line for line in report):
        return False
    accesses, heap, created = [], None, {}
    for header, frames in sections(report):
        if (match := ACCESS.match(header)):
            accesses.append((match.group("thread"), first_own_frame(frames)))
        elif HEAP.match(header):
            heap = first_own_frame(frames)
        elif (match := THREAD.match(header)):
            # Frame 0 is the sanitizer's pthread_create; the next one started the thread.
            created[match.group("thread")] = first_own_frame(frames)
    if len(accesses) < 2 or heap not in libraries:
        return False
    library = accesses[0][1]
    if library not in libraries or any(module != library for _, module in accesses):
        return False
    return heap == library and any(thread is not None and created.get(thread) == library
                                   for thread, _ in accesses)


def main():
    libraries = set()
    with open(sys.argv[1]) as suppressions:
        for line in suppressions:
            line = line.strip()
            if line.startswith("own-threads:"):
                libraries.add(line.split(":", 1)[1].strip())
    kept, dropped = [], 0
    for path in sys.argv[2:]:
        with open(path, errors="replace") as file:
            text = file.read()
        for chunk in re.split(r"^=+\n", text, flags=re.M):
            report = chunk.splitlines()
            if all(not line.strip() or TALLY.match(line) for line in report):
                continue
            # Anything else the sanitizer wrote (a deadly signal, a failed check) is kept as well.
            if left_out(report, libraries):
                dropped += 1
            else:
                kept.append(chunk)
    for chunk in kept:
        sys.stdout.write("==================\n" + chunk)
    print(f"tsan_reports: {len(kept)} reported, {dropped} left out as the drivers' own", file=sys.stderr)
    return 1 if kept else 0


if __name__ == "__main__":
    sys.exit(main())
