#!/usr/bin/env bash
# Runs test_installed_editor from PREFIX/bin beside the installed varnex:
# once with that folder writable (settings beside the program), once with it
# read-only (settings in the user's folder). Root may write anywhere, so as
# root the read-only run drops to the user nobody.
# usage: installed_editor.sh PREFIX TEST_BINARY
set -euo pipefail
prefix=$1 testbin=$2
bin=$prefix/bin
copy=$bin/varnex-test-editor
work=$(mktemp -d)
cleanup() {
  chmod u+w "$bin"
  rm -f "$copy" "$copy.ini"
  rm -rf "$work"
}
trap cleanup EXIT
cp "$testbin" "$copy"
export QT_QPA_PLATFORM=offscreen
mkdir -m 700 "$work/run"

echo "== program folder writable"
XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config-portable VARNEX_EXPECT_SETTINGS=portable "$copy"

rm -f "$copy.ini"
echo "== program folder read-only"
chmod a-w "$bin"
if [[ $(id -u) -ne 0 ]]; then
  XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config VARNEX_EXPECT_SETTINGS=user "$copy"
  exit 0
fi
if ! command -v setpriv >/dev/null; then
  echo "setpriv is missing: cannot run the read-only case as a normal user"
  exit 77
fi
# nobody needs to reach the program and its own home.
chmod 755 "$work"
mkdir -p "$work/home/run"
chmod 700 "$work/home/run"
chown -R 65534:65534 "$work/home"
dir=$bin
while [[ $dir != / ]]; do
  if [[ ! -x $dir || $(stat -c %a "$dir") != *[1357] ]]; then
    echo "$dir is not open to other users: cannot run the read-only case as nobody"
    exit 77
  fi
  dir=$(dirname "$dir")
done
setpriv --reuid=65534 --regid=65534 --clear-groups \
  env HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_RUNTIME_DIR="$work/home/run" \
  VARNEX_EXPECT_SETTINGS=user "$copy"
