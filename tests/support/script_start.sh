# The start script tests share, sourced after `src` and `build` are set: the tool ($zv), a
# scratch folder ($work) removed at exit with every process started into $pids stopped first,
# and fail, which prints one line and ends the test.
zv="$build/tools/zvreport/zvreport"
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
