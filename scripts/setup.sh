#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt that are not
# installed yet, then the web client's npm packages. Idempotent and
# non-interactive; runs `apt-get update` only when something is missing, so it
# returns at once on a prepared machine.
#
# The web client (desktop/webclient) needs Node.js 20 or newer with npm: when
# `node` or `npm` is missing, Debian's nodejs and npm are installed. Its
# node_modules is installed with `npm ci` from the committed package-lock.json
# when it is missing or older than the lock file.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
list="${1:-$here/packages.txt}"

mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]\+/\n/g' "$list" | grep -v '^$' | sort -u)

missing=()
for pkg in "${wanted[@]}"; do
  status="$(dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null || true)"
  [[ "$status" == ii* ]] || missing+=("$pkg")
done

# Node.js and npm: any installation on PATH will do (Debian's packages, or a
# nodejs package that brings its own npm); Debian's only when there is none.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]} != 0)); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if ((EUID != 0)); then
    if command -v sudo >/dev/null 2>&1; then
      sudo_cmd=(sudo --preserve-env=DEBIAN_FRONTEND)
    else
      echo "setup: need root (or sudo) to install: ${missing[*]}" >&2
      exit 1
    fi
  fi

  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq -o Dpkg::Use-Pty=0 "${missing[@]}"

  still=()
  for pkg in "${missing[@]}"; do
    status="$(dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null || true)"
    [[ "$status" == ii* ]] || still+=("$pkg")
  done
  if ((${#still[@]} != 0)); then
    echo "setup: still not installed after apt-get: ${still[*]}" >&2
    exit 1
  fi
fi

# The web client's packages. Its tools (vite 7, vitest 4) need Node.js 20 or
# newer; with an older one the packages are left alone and scripts/test.sh
# fails at the web client's step with the same message.
webclient="$root/desktop/webclient"
if [[ -f "$webclient/package-lock.json" ]]; then
  node_major="$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)"
  if ((node_major < 20)); then
    echo "setup: the web client needs Node.js 20 or newer (found $(node --version 2>/dev/null || echo none)); skipping npm ci" >&2
  elif [[ ! -f "$webclient/node_modules/.package-lock.json" ||
          "$webclient/package-lock.json" -nt "$webclient/node_modules/.package-lock.json" ||
          "$webclient/package.json" -nt "$webclient/node_modules/.package-lock.json" ]]; then
    echo "setup: npm ci in desktop/webclient"
    (cd "$webclient" && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
