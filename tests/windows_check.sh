#!/usr/bin/env bash
# Runs the Windows build under wine beside the Linux build, case by case, and
# fails unless both give the same exit status, the same messages (line ends
# aside: the Windows console's are CR LF) and byte-identical output files;
# where standard output carries the triangles (cases named stdout-*), it must
# be byte-identical too.
#
#   tests/windows_check.sh LINUX_TRISPLIT WINDOWS_TRISPLIT_EXE [WINE]
set -u
linux=$(realpath "$1")
windows=$(realpath "$2")
wine=${3:-/usr/lib/wine/wine64}
examples=$(realpath "$(dirname "$0")/../examples")
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEPREFIX="$work/wine"  # a prefix of its own: nothing from an earlier run
# The first run creates the prefix and says so on stderr; keep that out of the cases.
"$wine" "$windows" >/dev/null 2>&1 </dev/null
passed=0
failed=0

# Lays out the files of one case in a fresh folder.
setup() {
  rm -rf "$work/$1" && mkdir -p "$work/$1" && cd "$work/$1" || exit 2
  cp "$examples"/*.rib .
  printf 'Polygon "P" [\r\n0 0 0\r\n1 0 0\r\n1 1' > cut.rib
  printf 'Color [0.5 1 1]\nPolygon "P" [\na\nb\nc\nd\na\n]\n' > lf.rib
  printf 'WorldBegin\r\nSphere 1 -1 1 360\r\nWorldEnd\r\n' > plain.rib
  printf 'root:x:0:0:root:/root:/bin/bash\n' > passwd.txt
  # A scene larger than a read block, so lists fall across block ends.
  for i in $(seq 1 3000); do
    printf 'Color [0.%d 1 1]\r\nPolygon "P" [\r\n' "$i"
    for k in 0 1 2 3 4 5 6; do printf '%d.%d 0.123456789 -%d\r\n' "$k" "$i" "$k"; done
    printf '0.%d 0.123456789 -0\r\n]\r\n' "$i"
  done > big.rib
  gzip -c big.rib > big.rib.gz  # binary bytes: standard input must not change them
  [ -n "${2:-}" ] && printf 'keep me' > out.tri
  return 0
}

# check NAME STDIN ARGUMENTS...: STDIN is a text to pipe in, <FILE to read a
# file of the case's folder, or - for none.
check() {
  local name=$1 input=$2
  shift 2
  local side
  for side in linux windows; do
    setup "$name-$side" "$existing"
    local program=("$linux")
    [ "$side" = windows ] && program=("$wine" "$windows")
    if [ "$input" = - ]; then
      "${program[@]}" "$@" </dev/null >stdout 2>stderr
    elif [ "${input:0:1}" = "<" ]; then
      "${program[@]}" "$@" <"${input:1}" >stdout 2>stderr
    else
      printf '%s' "$input" | "${program[@]}" "$@" >stdout 2>stderr
    fi
    echo $? >status
    # The files the run left: no temporary one among them. The listing is
    # made while its own file may or may not exist yet: it is left out.
    ls -A | grep -v -x -e stdout -e stderr -e status -e listing >listing
    tr -d '\r' <stdout >stdout.text
    tr -d '\r' <stderr >stderr.text
  done
  local a="$work/$name-linux" b="$work/$name-windows" same=1 f
  local compared=(status stdout.text stderr.text listing)
  [ "${name#stdout-}" != "$name" ] && compared+=(stdout)
  for f in "${compared[@]}"; do
    cmp -s "$a/$f" "$b/$f" || { echo "  $f differs: linux '$(cat "$a/$f")', windows '$(cat "$b/$f")'"; same=0; }
  done
  for f in "$a"/*.tri "$a"/*.obj "$a"/*.ply "$a"/*.stl "$a"/*.glb; do
    [ -e "$f" ] || continue
    cmp -s "$f" "$b/$(basename "$f")" || { echo "  $(basename "$f") differs"; same=0; }
  done
  if [ $same = 1 ]; then
    passed=$((passed + 1))
    echo "ok      $name"
  else
    failed=$((failed + 1))
    echo "FAILED  $name"
  fi
}

existing=""
check usage - sample.rib
check sample - sample.rib sample.tri
check house - house.rib house.tri
check big-scene - big.rib big.tri
check lf-line-ends - lf.rib lf.tri
check cut-inside-a-list - cut.rib cut.tri
check missing-scene - nope.rib out.tri
check help - --help
check help-short - -h
check version - --version
check unknown-option - --bogus sample.rib out.tri
check unknown-short-option - sample.rib out.tri -z
check detail-needs-parse - --detail 8 sample.rib out.tri
check detail-out-of-range - -p --detail 0 sample.rib out.tri
check no-point-list - plain.rib plain.tri
check stdin-scene "<big.rib" - big.tri
check stdin-gzip-scene "<big.rib.gz" - big.tri
check stdout-output - big.rib -
check stdout-both-ways "<big.rib.gz" - -
check stdout-after-double-dash "<sample.rib" -- - -
# The mesh formats: patched in place in a file, through temporary files on
# standard output.
check format-obj - big.rib big.obj
check format-ply - big.rib big.ply
check format-stl - big.rib big.stl
check format-glb - big.rib big.glb
check stdout-format-ply - --format ply big.rib -
check stdout-format-stl "<big.rib.gz" --format stl - -
check stdout-format-glb - --format glb big.rib -
existing=1
check piped-y y sample.rib out.tri
check piped-Y Y sample.rib out.tri
check piped-n n sample.rib out.tri
check no-answer - sample.rib out.tri
check scene-as-output y sample.rib sample.rib
check force - --force sample.rib out.tri
check force-last - sample.rib out.tri -f
check force-keeps-the-scene - -f sample.rib sample.rib
check stdin-scene-cannot-ask "<sample.rib" - out.tri
check stdin-scene-force "<sample.rib" -f - out.tri
check stdout-leaves-the-file "<sample.rib" - -
# A run that does not finish leaves the file as it was; one that does
# replaces it.
check missing-frame-keeps-the-file - -f -p --frame 9 sample.rib out.tri
check not-rib-keeps-the-file - -f -p passwd.txt out.tri
check cut-scene-replaces-the-file - -f cut.rib out.tri
existing=""
check missing-frame-makes-no-file - -p --frame 9 sample.rib new.tri

# The shipped examples must give their shipped output on Windows too.
setup examples-windows ""
for scene in "$examples"/*.rib; do
  base=$(basename "$scene" .rib)
  # NAME.parse.rib is read with the RIB reader.
  reader=()
  case "$base" in *.parse) reader=(--parse) ;; esac
  if "$wine" "$windows" "${reader[@]}" "$base.rib" "$base.out" </dev/null && cmp -s "$base.out" "$examples/$base.tri"; then
    passed=$((passed + 1))
    echo "ok      example $base"
  else
    failed=$((failed + 1))
    echo "FAILED  example $base"
  fi
done

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
