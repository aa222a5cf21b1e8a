#!/usr/bin/env bash
# The web client's checks (scripts/test.sh runs them after the C++ tests): the generated
# modules from the interface descriptions, the TypeScript type check and the vitest suite.
# Needs Node.js 20 or newer and the packages that scripts/setup.sh installs.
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

npm run --silent generate
npx --no-install tsc --noEmit -p .
npx --no-install vitest run
