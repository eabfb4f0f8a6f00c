#!/usr/bin/env python3
"""Soak run of a serving station, on loopback only, bounded in time.

`zvreport serve` serves an archive holding a 20,000-event session while a host records into
the same archive; READERS readers read that session in full at the same time; then CYCLES
connect/disconnect cycles, some sending garbage or half a frame. It prints the readers that
finished with every record, the records lost, the server's open descriptors, threads and
resident memory before, during and after, the requests per second a reader sends through a
relay whose own site never answers, and the growth of the log. Exit 1 when a goal is missed.

    soak.py --tool BUILD/tools/zvreport/zvreport --host BUILD/bench/soak_host
"""
import argparse, json, os, random, shutil, signal, socket, struct, subprocess, sys
import tempfile, threading, time

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

def write_report_dat(folder, sites, name=b"Local", access=0, port=3000):
    data = name.ljust(260, b"\0") + struct.pack("<iii", access, port, len(sites))
    for site_name, address, site_port in sites:
        data += site_name.ljust(260, b"\0") + address.ljust(260, b"\0") + struct.pack("<H", site_port)
    with open(os.path.join(folder, "report.dat"), "wb") as f:
        f.write(data)

def proc_stats(pid):
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    threads = rss = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                threads = int(line.split()[1])
            elif line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return fds, threads, rss

def fmt(stats):
    return f"{stats[0]} descriptors, {stats[1]} threads, {stats[2] / 1024:.1f} MiB resident"

def log_size(path):
    total = 0
    for candidate in (path, path + ".1"):
        try:
            total += os.path.getsize(candidate)
        except OSError:
            pass
    return total

def start_server(tool, folder, archive, extra=()):
    out = open(os.path.join(folder, "serve.txt"), "w+")
    proc = subprocess.Popen([tool, "serve", "--archive", archive, "--port", "0", *extra],
                            cwd=folder, stdout=out, stderr=subprocess.STDOUT)
    deadline = time.time() + 20
    while time.time() < deadline:
        out.seek(0)
        text = out.read()
        if " on port " in text:
            return proc, int(text.split(" on port ")[1].split(";")[0])
        if proc.poll() is not None:
            break
        time.sleep(0.05)
    raise SystemExit(f"server did not start: {text}")

def counting_proxy(listen_port, target_port, counter, stop):
    """Forwards one reader to the relay and counts the request frames it sends."""
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", listen_port))
    server.listen(8)
    server.settimeout(0.2)
    def pump(src, dst, count):
        buffer = b""
        try:
            while not stop.is_set():
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
                if count:
                    buffer += data
                    while len(buffer) >= 8:
                        length = struct.unpack_from("<I", buffer)[0]
                        if length < 8 or len(buffer) < length:
                            break
                        counter.append(time.time())
                        buffer = buffer[length:]
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.close()
            except OSError:
                pass
    while not stop.is_set():
        try:
            client, _ = server.accept()
        except socket.timeout:
            continue
        upstream = socket.create_connection(("127.0.0.1", target_port))
        for args in ((client, upstream, True), (upstream, client, False)):
            threading.Thread(target=pump, args=args, daemon=True).start()
    server.close()

def silent_site(port, stop):
    """A station that accepts and reads requests but never answers one."""
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(8)
    server.settimeout(0.2)
    held = []
    while not stop.is_set():
        try:
            client, _ = server.accept()
            client.setblocking(False)
            held.append(client)
        except socket.timeout:
            pass
        for c in held:
            try:
                c.recv(65536)
            except OSError:
                pass
    for c in held:
        c.close()
    server.close()

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--events", type=int, default=20000)
    parser.add_argument("--readers", type=int, default=50)
    parser.add_argument("--cycles", type=int, default=1000)
    parser.add_argument("--record-seconds", type=float, default=20)
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    tool, host = os.path.abspath(args.tool), os.path.abspath(args.host)
    work = tempfile.mkdtemp(prefix="zvreport-soak-")
    procs = []
    goals = []
    started = time.time()
    try:
        # The tool keeps its settings and log in the XDG folders: point them into the run.
        os.environ["XDG_CONFIG_HOME"] = os.path.join(work, "config")
        os.environ["XDG_STATE_HOME"] = os.path.join(work, "state")
        os.environ.pop("STATE_DIRECTORY", None)
        logpath = os.path.join(work, "state", "zvreport", "zvreport.log")
        log_before = log_size(logpath)

        station = os.path.join(work, "station")
        os.makedirs(station)
        subprocess.run([tool, "demo", "--no-browser", "--events", str(args.events), "--sessions", "1",
                        "--archive", "archive"], cwd=station, check=True, stdout=subprocess.DEVNULL)
        if os.path.exists(os.path.join(station, "report.dat")):
            os.remove(os.path.join(station, "report.dat"))
        date = subprocess.run([tool, "dates", "Local", "--archive", "archive"], cwd=station,
                              check=True, capture_output=True, text=True).stdout.split()[-1]
        stamp = subprocess.run([tool, "sessions", "Local", date, "--archive", "archive"], cwd=station,
                               check=True, capture_output=True, text=True).stdout.split()[-1]
        # The readers stand for stations of their own but all come from 127.0.0.1: no share
        # per address, or all but eight would wait for a slot.
        server, port = start_server(tool, station, "archive", ("--max-per-address", "0"))
        procs.append(server)
        time.sleep(1)
        before = proc_stats(server.pid)
        print(f"server before: {fmt(before)}")

        # A host records into the served archive while the readers read.
        recorder = subprocess.Popen([host, os.path.join(station, "archive"), str(args.record_seconds), "200"],
                                    cwd=station, stdout=subprocess.PIPE, text=True)
        procs.append(recorder)
        time.sleep(1.5)

        readers = []
        for i in range(args.readers):
            folder = os.path.join(work, f"reader{i}")
            os.makedirs(folder)
            write_report_dat(folder, [(b"S", b"127.0.0.1", port)])
            out = open(os.path.join(folder, "events.json"), "w")
            readers.append(subprocess.Popen(
                [tool, "events", "S/Local", date, stamp, "--json", "--timeout", "120"],
                cwd=folder, stdout=out, stderr=subprocess.DEVNULL))
        procs.extend(readers)
        during = before
        readers_started = time.time()
        while any(r.poll() is None for r in readers):
            current = proc_stats(server.pid)
            during = tuple(max(a, b) for a, b in zip(during, current))
            time.sleep(0.2)
            if time.time() - readers_started > 300:
                break
        complete = 0
        for i, r in enumerate(readers):
            if r.poll() is None:
                r.kill()
            try:
                records = json.load(open(os.path.join(work, f"reader{i}", "events.json")))
                if r.returncode == 0 and len(records) == args.events:
                    complete += 1
            except (ValueError, OSError):
                pass
        print(f"server during (peak): {fmt(during)}")
        print(f"readers that finished with every record: {complete} of {args.readers}")
        goals.append(("every reader complete", complete == args.readers))

        # Malformed and short-lived connections.
        for i in range(args.cycles):
            try:
                s = socket.create_connection(("127.0.0.1", port), timeout=2)
                if i % 3 == 1:
                    s.sendall(os.urandom(64))
                elif i % 3 == 2:
                    s.sendall(struct.pack("<IB3x", 1000, 1) + b"\0" * 100)  # half a frame
                s.close()
            except OSError:
                pass
        print(f"{args.cycles} connect/disconnect cycles done")

        out, _ = recorder.communicate(timeout=args.record_seconds + 60)
        print(f"host: {out.strip()}")
        stored = int(out.split()[1]) if out.startswith("stored") else -1
        sessions = subprocess.run([tool, "sessions", "Local", date, "--archive", "archive"], cwd=station,
                                  capture_output=True, text=True).stdout.split()
        written = json.loads(subprocess.run(
            [tool, "events", "Local", date, sessions[-1], "--archive", "archive", "--json"], cwd=station,
            capture_output=True, text=True).stdout or "[]")
        lost = max(stored, 0) - len(written)
        print(f"records lost: {lost} (host stored {stored}, the archive holds {len(written)})")
        goals.append(("no record lost", lost == 0 and stored > 0))

        after = proc_stats(server.pid)
        deadline = time.time() + 15
        while time.time() < deadline:
            after = proc_stats(server.pid)
            if after[0] <= before[0] * 1.1 and after[1] <= before[1] * 1.1:
                break
            time.sleep(0.2)
        print(f"server after: {fmt(after)}")
        back = all(a <= b * 1.1 + (1 if k < 2 else 0) for k, (a, b) in enumerate(zip(after, before)))
        goals.append(("server back within 10 % of the start", back))
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=30)

        # A reader through a relay whose own site never answers.
        stop = threading.Event()
        silent_port, proxy_port = free_port(), free_port()
        threading.Thread(target=silent_site, args=(silent_port, stop), daemon=True).start()
        relay = os.path.join(work, "relay")
        os.makedirs(os.path.join(relay, "archive"))
        write_report_dat(relay, [(b"Silent", b"127.0.0.1", silent_port)])
        relay_server, relay_port = start_server(tool, relay, "archive")
        procs.append(relay_server)
        counter = []
        threading.Thread(target=counting_proxy, args=(proxy_port, relay_port, counter, stop),
                         daemon=True).start()
        reader = os.path.join(work, "relay-reader")
        os.makedirs(reader)
        write_report_dat(reader, [(b"R", b"127.0.0.1", proxy_port)])
        window = 5.0
        probe = subprocess.Popen([tool, "sites", "R/Silent", "--timeout", str(window + 2)], cwd=reader,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(probe)
        time.sleep(1.0)
        first = len(counter)
        time.sleep(window)
        rate = (len(counter) - first) / window
        probe.kill()
        stop.set()
        print(f"requests per second from a reader through a relay whose site never answers: {rate:.0f}")
        goals.append(("under 100 requests per second", rate < 100))

        growth = log_size(logpath) - log_before
        print(f"log growth: {growth / 1024:.0f} KiB (the tool's log, server and readers)")
        goals.append(("log growth bounded (under 20 MiB)", growth < 20 * 1024 * 1024))
        print(f"soak run took {time.time() - started:.0f} s")
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
        for p in procs:
            try:
                p.wait(timeout=10)
            except Exception:
                pass
        if args.keep:
            print(f"work folder kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    failed = [name for name, ok in goals if not ok]
    print("goals: " + ("all met" if not failed else "missed: " + ", ".join(failed)))
    return 1 if failed else 0

if __name__ == "__main__":
    sys.exit(main())
