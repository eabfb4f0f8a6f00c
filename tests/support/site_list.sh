# Sourced by the shell tests. site_list NAME PORT: writes report.dat in the current folder
# naming this station "Local" and one remote site NAME at 127.0.0.1:PORT (the byte layout of
# report.dat: 260-byte names, little-endian integers).
site_list() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
site = sys.argv[1].encode().ljust(260, b"\0") + b"127.0.0.1".ljust(260, b"\0") + struct.pack("<H", int(sys.argv[2]))
open("report.dat", "wb").write(b"Local".ljust(260, b"\0") + struct.pack("<iii", 0, 3000, 1) + site)
PY
}
