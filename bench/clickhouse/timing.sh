# Sourced by the ClickHouse benchmark scripts: wall-clock timing and the lower of two figures.

seconds() {  # wall-clock seconds of "$@"
  local s e
  s=$(date +%s.%N)
  "$@" >/dev/null
  e=$(date +%s.%N)
  echo "$e - $s" | bc
}
lower() { if [[ -z "$1" ]] || (($(echo "$2 < $1" | bc))); then echo "$2"; else echo "$1"; fi; }
