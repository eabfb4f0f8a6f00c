# Shared by the scripts: the Debian packages zvreport needs, installed only when missing, and
# the configure step of a build folder.

ZV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# What building the project and packing it need (scripts/package installs only these): a
# library or tool the build links or runs belongs here.
ZV_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libturbojpeg0-dev libjpeg62-turbo-dev qt6-base-dev
  libcli11-dev nlohmann-json3-dev libmicrohttpd-dev libgnutls28-dev libzip-dev libmosquitto-dev doxygen dpkg-dev file)
# Everything besides that the tests, sanitizers, fuzzing and benchmarks use.
ZV_PACKAGES=("${ZV_BUILD_PACKAGES[@]}" libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev clang
  libclang-rt-14-dev xvfb xauth openssl curl jq python3 chromium strace procps e2fsprogs prometheus
  lintian bash-completion mosquitto mosquitto-clients)

# zv_install_missing [PACKAGE...]: installs what of ZV_PACKAGES (or ZV_INSTALL_LIST, the name
# of another list) and the packages given is missing.
zv_install_missing() {
  local -n wanted="${ZV_INSTALL_LIST:-ZV_PACKAGES}"
  local missing=()
  for p in "${wanted[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# The web viewer's browser test drives chromium through puppeteer-core, installed from npm into
# tests/web (nothing is fetched while the tests run).
zv_install_web_test() {
  local dir="$ZV_ROOT/tests/web"
  [ -d "$dir/node_modules/puppeteer-core" ] && return 0
  command -v npm > /dev/null || zv_install_missing nodejs npm
  (cd "$dir" && npm ci --no-audit --no-fund --silent) || echo "npm ci in tests/web failed; the browser test will skip"
}

# zv_configure BUILD_DIR [cmake options...]: configures once; later calls reuse the folder.
zv_configure() {
  local dir="$1"; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ZV_ROOT" -B "$dir" -G Ninja "$@"
  fi
}

# The Release build folder that the test script checks and the package script packs: the
# package's prefix, warnings as errors.
zv_configure_release() {
  zv_configure "$ZV_ROOT/build-release" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DZVREPORT_BENCH=OFF -DZVREPORT_WERROR=ON "$@"
}
