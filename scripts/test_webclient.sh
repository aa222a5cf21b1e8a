#!/usr/bin/env bash
# The web client's checks (scripts/test.sh runs them after the C++ tests): the generated
# modules from the interface descriptions, the TypeScript type check and the vitest suite.
# Needs Node.js 20 or newer and the packages that scripts/setup.sh installs. Builds nothing:
# the tests against the C++ test server (desktop/webclient/test/remote/) run the one the test
# build made (build/test/remote/ws_test_server, or TAVRELO_WS_TEST_SERVER when set) and are
# skipped when there is none; the tests against the desktop program (desktop/webclient/test/desktop/)
# run build/test/desktop/tavrelo (or TAVRELO_PROGRAM) and are skipped without it.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root/desktop/webclient"

node_major="$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)"
if ((node_major < 20)); then
  echo "test_webclient: the web client needs Node.js 20 or newer (found $(node --version 2>/dev/null || echo none))" >&2
  exit 1
fi
if [[ ! -d node_modules ]]; then
  echo "test_webclient: desktop/webclient/node_modules is missing; run scripts/setup.sh" >&2
  exit 1
fi

if [[ -z "${TAVRELO_WS_TEST_SERVER:-}" ]]; then
  if [[ -x "$root/build/test/remote/ws_test_server" ]]; then
    export TAVRELO_WS_TEST_SERVER="$root/build/test/remote/ws_test_server"
  else
    echo "test_webclient: build/test/remote/ws_test_server is missing (scripts/build.sh test ws_test_server);" \
      "the tests against the C++ test server are skipped" >&2
  fi
fi

npm run --silent generate
npx --no-install tsc --noEmit -p .
npx --no-install vitest run
