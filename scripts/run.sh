#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it; arguments are
# passed on to the program.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" release tavrelo
exec "$root/build/release/desktop/tavrelo" "$@"
