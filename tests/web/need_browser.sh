# Sourced by the browser script tests after setting $src: exits 77 (skip) when chromium, node
# or puppeteer-core (tests/web/node_modules) is missing.
if ! command -v "${CHROMIUM:-chromium}" > /dev/null || ! command -v node > /dev/null; then
  echo "SKIP: chromium or node is not installed"; exit 77
fi
if [ ! -d "$src/tests/web/node_modules/puppeteer-core" ]; then
  echo "SKIP: puppeteer-core is not installed (scripts/lib.sh zv_install_web_test)"; exit 77
fi
