# Sourced by the shell tests that run the tool as "$zv". expect STATUS ARGS...: runs the tool
# with ARGS in the current folder, its standard output to out.txt and its standard error to
# err.txt; unless it exits STATUS the test fails, showing both.
expect() {
  local want=$1 status=0; shift
  "$zv" "$@" > out.txt 2> err.txt || status=$?
  test "$status" -eq "$want" || { echo "exit $status, not $want: $*"; cat out.txt err.txt; exit 1; }
}
