# Sourced by the shell tests. site_list NAME PORT [NAME PORT]...: writes report.dat in the
# current folder naming this station "Local" and the remote sites NAME at 127.0.0.1:PORT (the
# byte layout of report.dat: 260-byte names, little-endian integers).
site_list() {
  python3 - "$@" <<'PY'
import struct, sys
rest = sys.argv[1:]
data = b"Local".ljust(260, b"\0") + struct.pack("<iii", 0, 3000, len(rest) // 2)
for name, port in zip(rest[::2], rest[1::2]):
    data += name.encode().ljust(260, b"\0") + b"127.0.0.1".ljust(260, b"\0") + struct.pack("<H", int(port))
open("report.dat", "wb").write(data)
PY
}
