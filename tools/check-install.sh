#!/usr/bin/env bash
# tools/check-install.sh BUILD_DIR: installs a built tree into a temporary DESTDIR (prefix /usr) and checks
# what a desktop and a package manager see: the file list, the launcher entry, the metainfo, and that the
# installed program starts, answers a second start, and writes its own path into the autostart entry.
set -euo pipefail
build=$(cd "$1" && pwd)
app_id=com.quorvel.Echoplot
work=$(mktemp -d)
# The runtime folder straight under /tmp, short whatever TMPDIR is: the single-instance socket's path has
# room for 107 bytes, and a longer one would send the program to the /tmp folder that all its runs share.
runtime=$(mktemp -d /tmp/echoplot-install-XXXXXX)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work" "$runtime"
}
trap cleanup EXIT
fail() { echo "check-install: $*" >&2; exit 1; }

dest=$work/root
DESTDIR=$dest cmake --install "$build" --prefix /usr >/dev/null

# 1. Exactly the expected files, and every file the install step lists is there.
expected=(
  "usr/bin/echoplot"
  "usr/share/applications/$app_id.desktop"
  "usr/share/metainfo/$app_id.metainfo.xml"
  "usr/share/icons/hicolor/scalable/apps/$app_id.svg"
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
actual=$(cd "$dest" && find . -type f -o -type l | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
[ "$actual" = "$wanted" ] || fail "installed files differ from the expected ones:
$(diff <(echo "$wanted") <(echo "$actual") || true)"
while IFS= read -r f; do
  [ -s "$dest$f" ] || fail "listed in install_manifest.txt but missing or empty: $f"
done < "$build/install_manifest.txt"
for size in 16 22 24 32 48 64 128 256; do
  file "$dest/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png" | grep -q "PNG image data, $size x $size, 8-bit/color RGBA" ||
    fail "icon ${size}x${size} is not an RGBA PNG of that size"
done

# 2. The launcher entry and the metainfo as the desktop tools read them.
entry=$dest/usr/share/applications/$app_id.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry"
grep -qx 'Exec=/usr/bin/echoplot' "$entry" || fail "the entry does not start /usr/bin/echoplot"
grep -qx 'Categories=Network;Monitor;' "$entry" || fail "the entry's categories are not Network and Monitor"
grep -qx "Icon=$app_id" "$entry" || fail "the entry does not name the program's icon"
[ "$(grep -c '^Name\[' "$entry")" -eq 25 ] && [ "$(grep -c '^Comment\[' "$entry")" -eq 25 ] ||
  fail "the entry lacks translated names or comments"
appstreamcli validate --no-net "$dest/usr/share/metainfo/$app_id.metainfo.xml" >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log" >&2; fail "appstreamcli rejects the metainfo"; }

# 3. The installed program: a start on the offscreen platform, then a second start that hands over to the
#    first and ends at once. Private folders keep it away from every other run's data and socket.
program=$dest/usr/bin/echoplot
mkdir -p "$work/data" "$work/config"
export XDG_RUNTIME_DIR=$runtime XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
# English texts, which the window search below reads.
export LC_ALL=C.UTF-8
QT_QPA_PLATFORM=offscreen "$program" >"$work/first.log" 2>&1 &
first=$!
pids+=("$first")
for _ in $(seq 300); do
  compgen -G "$runtime/echoplot/*.sock" >/dev/null && break
  kill -0 "$first" 2>/dev/null || { cat "$work/first.log" >&2; fail "the installed program ended at start"; }
  sleep 0.1
done
compgen -G "$runtime/echoplot/*.sock" >/dev/null || fail "the installed program does not listen for a second start"
timeout 30 env QT_QPA_PLATFORM=offscreen "$program" >"$work/second.log" 2>&1 ||
  { cat "$work/second.log" >&2; fail "a second start did not hand over and end"; }
kill -0 "$first" 2>/dev/null || fail "the first instance ended after the second start"
kill -TERM "$first"
wait "$first" || fail "the installed program ended with status $? after SIGTERM"
pids=()

# 4. Start with system, switched on in the settings dialog of the installed program on a virtual X server:
#    the autostart entry starts the installed program.
cat >"$work/autostart.sh" <<'EOF'
#!/usr/bin/env bash
set -u
QT_QPA_PLATFORM=xcb "$1" >"$2/autostart-run.log" 2>&1 &
app=$!
window=""
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --name '^Echoplot' 2>/dev/null | head -1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { kill $app; exit 3; }
# No window manager here: focus is given directly.
xdotool windowfocus --sync "$window" && xdotool key ctrl+comma
dialog=""
for _ in $(seq 300); do
  dialog=$(xdotool search --onlyvisible --name '^Settings' 2>/dev/null | head -1) && [ -n "$dialog" ] && break
  sleep 0.1
done
[ -n "$dialog" ] || { kill $app; exit 4; }
# Focus starts on the page tabs; the first field of the first page is "Start with system".
xdotool windowfocus --sync "$dialog" && xdotool key Tab space Return
for _ in $(seq 100); do
  [ -f "$XDG_CONFIG_HOME/autostart/quorvel-echoplot.desktop" ] && break
  sleep 0.1
done
kill -TERM $app
wait $app
EOF
chmod +x "$work/autostart.sh"
xvfb-run -a -s '-screen 0 1280x900x24' "$work/autostart.sh" "$program" "$work" >/dev/null 2>&1 || true
autostart=$XDG_CONFIG_HOME/autostart/quorvel-echoplot.desktop
[ -f "$autostart" ] || fail "Start with system wrote no autostart entry"
grep -qx "Exec=\"$program\"" "$autostart" || fail "the autostart entry does not start the installed program: $(grep Exec= "$autostart")"
echo "check-install: the installed tree is complete and the installed program runs"
