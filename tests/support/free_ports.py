#!/usr/bin/env python3
"""free_ports.py N [ADDRESS]: prints N TCP ports that are free on ADDRESS (default 127.0.0.1),
one per line, for stations a test starts later. They are taken below the kernel's ephemeral
range (ip_local_port_range), so that neither another test's server on port 0 nor the source
port of any connection made meanwhile can take one before its station binds it, as a port
picked by binding port 0 and letting it go can be. Importable: free_ports(n, address)."""
import random
import socket
import sys


def free_ports(n, address="127.0.0.1"):
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        low = 32768
    candidates = list(range(10000, max(low, 10001)))
    random.shuffle(candidates)
    held, ports = [], []
    for port in candidates:
        if len(ports) == n:
            break
        s = socket.socket()
        try:
            s.bind((address, port))
        except OSError:
            s.close()
            continue
        held.append(s)
        ports.append(port)
    for s in held:
        s.close()
    if len(ports) < n:
        sys.exit("free_ports.py: only %d free ports below the ephemeral range" % len(ports))
    return ports


if __name__ == "__main__":
    count = int(sys.argv[1])
    print("\n".join(str(p) for p in free_ports(count, sys.argv[2] if len(sys.argv) > 2 else "127.0.0.1")))
