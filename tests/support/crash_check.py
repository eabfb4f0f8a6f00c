#!/usr/bin/env python3
"""Checks an archive the recording host (tests/support/recording_host.cpp) wrote before it was
killed, against what it acknowledged. Reads the archive's events through the tool (`search
--json`, every event with its session) and the pictures they list from their files.

  crash_check.py TOOL ARCHIVE ACKS SINCE_MS [--cut MS --window MS]

ACKS holds "RUN N MS" lines: event N of run RUN was acknowledged at MS (ms since 1970).
Always checked: every event record is one of the host's ("run R event N") with a date between
SINCE_MS and now; each run's events are numbered 1..m without a hole or a repeat; no picture is
listed twice in a session; every listed picture is a whole JPEG; an acknowledged event lists
all its 1 + N % 3 pictures.
Without --cut (a killed process): m is the last acknowledged number or one more (the event in
flight). With --cut (a power cut at MS): every event acknowledged more than WINDOW ms before
the cut is there; the events lost are counted. Prints one summary line; exits 1 on a fault.
"""
import datetime
import json
import os
import re
import subprocess
import sys

EVENT_TEXT = re.compile(r"run (\d+) event (\d+)")


def tool_json(tool, *args):
    out = subprocess.run([tool, *args, "--json"], capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        raise SystemExit(f"FAIL: zvreport {' '.join(args)}: exit {out.returncode}: {out.stderr.strip()}")
    return json.loads(out.stdout)


def whole_jpeg(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        return f"unreadable ({e.strerror})"
    if len(data) < 4 or data[:2] != b"\xff\xd8" or data[-2:] != b"\xff\xd9":
        return f"not a whole JPEG ({len(data)} bytes)"
    return None


def blank(event):
    """A record that reads back as all zero bytes."""
    return (event["text"] == "" and event["time"].startswith("0000-00-00") and
            not event["pictures"])


def main():
    args = sys.argv[1:]
    cut = window = None
    if "--cut" in args:
        i = args.index("--cut")
        cut, window = int(args[i + 1]), int(args[i + 3])
        del args[i:i + 4]
    tool, archive, acks_file, since_ms = args[0], args[1], args[2], int(args[3])

    acked = {}  # (run, n) -> ack ms
    with open(acks_file) as f:
        for line in f:
            run, n, ms = map(int, line.split())
            acked[(run, n)] = ms
    last_acked = {}
    for run, n in acked:
        last_acked[run] = max(last_acked.get(run, 0), n)

    faults = []
    stored = {}  # (run, n) -> number of pictures listed
    since = datetime.datetime.fromtimestamp(since_ms / 1000 - 2)
    until = datetime.datetime.now() + datetime.timedelta(seconds=2)
    pictures = 0
    # One search without criteria lists every event of the archive with its session.
    events = tool_json(tool, "search", "--site", "Local", "--archive", archive) if os.path.isdir(archive) else []
    listed = {}  # session -> picture numbers its events list
    blanks = {}  # session -> numbers of its records that came back all zero
    goods = {}  # session -> numbers of its whole records
    for event in events:
        date, time = event["date"], event["session"]
        name = f"{date} {time} #{event['index']}"
        folder = os.path.join(archive, "DATE_" + date[2:].replace("-", "_"), "TIME_" + time.replace(":", "_"))
        match = EVENT_TEXT.fullmatch(event["text"])
        try:
            at = datetime.datetime.strptime(event["time"], "%Y-%m-%d %H:%M:%S.%f")
            plausible = since <= at <= until
        except ValueError:
            plausible = False
        if not match or not plausible:
            if cut is not None and event.get("damaged") and blank(event):
                # A record whose write was lost with the power: the file's length came back
                # without its bytes. Lost, not torn, when nothing stored after it survived.
                blanks.setdefault(folder, []).append(event["index"])
                continue
            faults.append(f"torn record {name}: {event['time']!r} {event['text']!r}")
            continue
        goods.setdefault(folder, []).append(event["index"])
        key = (int(match[1]), int(match[2]))
        if key in stored:
            faults.append(f"{name}: run {key[0]} event {key[1]} stored twice")
        stored[key] = len(event["pictures"])
        seen = listed.setdefault(folder, set())
        for number in event["pictures"]:
            if number in seen:
                faults.append(f"{name}: picture {number} listed twice in the session")
            seen.add(number)
            path = os.path.join(folder, f"image{number // 1000:08d}", f"image{number % 1000:03d}.jpg")
            problem = whole_jpeg(path)
            if problem:
                faults.append(f"{name}: picture {number} {problem}")
            pictures += 1

    for folder, numbers in blanks.items():
        if max(goods.get(folder, [-1])) > min(numbers):
            faults.append(f"{folder}: records stored after lost ones {sorted(numbers)[:3]}")

    runs = sorted(set(last_acked) | {run for run, _ in stored})
    lost = []
    for run in runs:
        numbers = sorted(n for r, n in stored if r == run)
        if numbers != list(range(1, len(numbers) + 1)):
            faults.append(f"run {run}: events numbered with holes: {numbers[:5]}...{numbers[-5:]}")
        top = numbers[-1] if numbers else 0
        last = last_acked.get(run, 0)
        if cut is None and not last <= top <= last + 1:
            faults.append(f"run {run}: {top} events stored, {last} acknowledged")
        if cut is not None and top > last + 1:
            faults.append(f"run {run}: {top} events stored, only {last} acknowledged")
        for n in range(1, last + 1):
            if (run, n) not in stored:
                lost.append(acked[(run, n)])
            elif stored[(run, n)] != 1 + n % 3:
                if cut is not None and cut - acked[(run, n)] <= window:
                    lost.append(acked[(run, n)])  # its pictures' listing went with the power
                    continue
                faults.append(f"run {run} event {n}: {stored[(run, n)]} of its {1 + n % 3} pictures listed")

    summary = f"{len(stored)} events with {pictures} pictures in {len(runs)} runs"
    if cut is not None:
        if lost:
            summary += (f"; lost {len(lost)} of {len(acked)} acknowledged events, acknowledged "
                        f"{cut - max(lost)} to {cut - min(lost)} ms before the cut")
            early = [ms for ms in lost if cut - ms > window]
            if early:
                faults.append(f"{len(early)} events acknowledged more than {window} ms before the "
                              f"cut are lost (the oldest {cut - min(early)} ms before it)")
        else:
            summary += f"; none of {len(acked)} acknowledged events lost"
    elif lost:
        faults.append(f"{len(lost)} acknowledged events missing")
    print(summary)
    for fault in faults[:20]:
        print("FAIL: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
