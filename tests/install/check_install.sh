#!/usr/bin/env bash
# Checks an install made by "cmake --install BUILD --prefix PREFIX".
# usage: check_install.sh CHECK PREFIX [ARGS]
#   files UI            every file where the desktop looks for it (UI: ON/OFF)
#   desktop             desktop-file-validate on the desktop entry
#   metainfo            appstreamcli validate --no-net on the AppStream file
#   help BUILD_BIN UI   the installed programs' --help, the same as the built ones
#   man UI              man -l of each page: no warnings, the help's texts in it
# Exit 77 (skipped) when a validator is not installed (see scripts/setup).
set -euo pipefail
check=$1 prefix=$2
shift 2
share=$prefix/share
fail() { echo "FAIL: $*"; exit 1; }
need() { command -v "$1" >/dev/null || { echo "$1 is not installed (scripts/setup installs it): skipped"; exit 77; }; }

# Width and height of a PNG, from its header.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'; }

case $check in
files)
  ui=$1
  files=(bin/varnex-cli share/man/man1/varnex-cli.1 share/bash-completion/completions/varnex-cli)
  if [[ $ui == ON ]]; then
    files+=(bin/varnex share/doc/varnex/readme.htm share/man/man1/varnex.1
      share/applications/varnex.desktop share/metainfo/org.example.varnex.metainfo.xml
      share/icons/hicolor/scalable/apps/varnex.svg)
  fi
  for f in "${files[@]}"; do
    [[ -f $prefix/$f ]] || fail "$f is not installed"
  done
  for f in bin/varnex-cli bin/varnex; do
    [[ $ui == OFF && $f == bin/varnex ]] && continue
    [[ -x $prefix/$f ]] || fail "$f is not executable"
  done
  [[ $ui == ON ]] || exit 0
  # Every PNG size in its own folder, with the size the folder says.
  count=0
  for png in "$share"/icons/hicolor/*/apps/varnex.png; do
    dir=$(basename "$(dirname "$(dirname "$png")")")
    [[ $(png_size "$png") == "$dir" ]] || fail "$png is $(png_size "$png"), not $dir"
    count=$((count + 1))
  done
  for size in 16x16 32x32 48x48 64x64 128x128 256x256; do
    [[ -f $share/icons/hicolor/$size/apps/varnex.png ]] || fail "no $size icon"
  done
  # The entry names what is installed: its program, its icon, a known type.
  entry=$share/applications/varnex.desktop
  grep -qx 'Exec=varnex %f' "$entry" || fail "Exec is not 'varnex %f'"
  grep -qx 'Icon=varnex' "$entry" || fail "Icon is not varnex"
  grep -qx 'MimeType=application/x-pak;' "$entry" || fail "MimeType is not application/x-pak;"
  grep -q '<launchable type="desktop-id">varnex.desktop</launchable>' "$share"/metainfo/*.metainfo.xml ||
    fail "the AppStream file does not launch varnex.desktop"
  if [[ -f /usr/share/mime/types ]]; then
    grep -qx application/x-pak /usr/share/mime/types || fail "the MIME database does not know application/x-pak"
  fi
  echo "ok: ${#files[@]} files and $count icon sizes"
  ;;
desktop)
  need desktop-file-validate
  out=$(desktop-file-validate "$share/applications/varnex.desktop" 2>&1) || fail "$out"
  [[ -z $out ]] || fail "$out"
  echo "ok: varnex.desktop validates"
  ;;
metainfo)
  need appstreamcli
  appstreamcli validate --no-net "$share"/metainfo/org.example.varnex.metainfo.xml
  ;;
help)
  built=$1 ui=$2
  for prog in varnex-cli varnex; do
    [[ $ui == OFF && $prog == varnex ]] && continue
    # The editor answers --help without a display.
    got=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/$prog" --help) || fail "$prog --help failed"
    want=$(env -u DISPLAY -u WAYLAND_DISPLAY "$built/$prog" --help)
    [[ $got == "$want" ]] || fail "the installed $prog --help differs from the built one"
    [[ $got == "usage: $prog "* ]] || fail "$prog --help: $got"
    # --version answers without a display too, with one line: name and version.
    got=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/$prog" --version) || fail "$prog --version failed"
    [[ $got =~ ^$prog\ [0-9]+(\.[0-9]+)+$ ]] || fail "$prog --version: $got"
  done
  got=$("$prefix/bin/varnex-cli" extract --help) || fail "varnex-cli extract --help failed"
  [[ $got == *"-C DIR"* ]] || fail "varnex-cli extract --help: $got"
  echo "ok"
  ;;
man)
  need man
  ui=$1
  for prog in varnex-cli varnex; do
    [[ $ui == OFF && $prog == varnex ]] && continue
    page=$share/man/man1/$prog.1
    err=$(mktemp)
    out=$(MANWIDTH=80 man --warnings -l "$page" 2>"$err" | sed "s/.\x08//g") || fail "man -l $page failed: $(cat "$err")"
    [[ ! -s $err ]] || fail "man -l $page warns: $(cat "$err")"
    rm -f "$err"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "SEE ALSO"; do
      grep -qx "$section" <<<"$out" || fail "$prog(1) has no $section section"
    done
    # The page says what --help says: each option, and for varnex-cli each
    # command with its summary and its own options.
    help=$("$prefix/bin/$prog" --help)
    while read -r opt; do
      grep -qF -- "$opt" <<<"$out" || fail "$prog(1) lacks the option $opt"
    done < <(sed -n 's/^  \(-[^ ]*\).*/\1/p' <<<"$help")
    if [[ $prog == varnex-cli ]]; then
      flat=$(tr -s ' \n' '  ' <<<"$out")
      while read -r name summary; do
        [[ $flat == *"$summary"* ]] || fail "$prog(1) lacks the command $name: $summary"
      done < <(sed -n '/^Commands:/,/^$/{s/^  \([a-z]*\) .*   \+\([a-z].*\)$/\1 \2/p}' <<<"$help")
      grep -qF -- "-C DIR" <<<"$out" || fail "$prog(1) lacks extract's -C DIR"
      grep -qx "EXIT STATUS" <<<"$out" || fail "$prog(1) has no EXIT STATUS"
    else
      grep -qx "FILES" <<<"$out" || fail "$prog(1) has no FILES"
    fi
  done
  echo "ok"
  ;;
*)
  fail "unknown check $check"
  ;;
esac
