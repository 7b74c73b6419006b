#!/usr/bin/env bash
# Checks a built package on this machine, as root: its contents and lintian's verdict;
# installing it with apt-get; the desktop integration (file types, desktop entry); the
# installed studio opened on a syntax file under Xvfb (as a file manager opens it), edited,
# saved and run through the keyboard to its output and trace plots; an upgrade over itself; and
# removal, after which nothing of it is left outside the user's home.
#   packaging/check-package.sh build-release/zarvo-studio_<version>_amd64.deb
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
deb=$(realpath "${1:?usage: $0 <package.deb>}")
export DEBIAN_FRONTEND=noninteractive

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo; echo "== $*"; }

# The desktop tools come first, so that their triggers see our files when we install.
# xdg-mime reads the shared MIME database through File::MimeInfo when no desktop
# environment is running, as on a build machine.
"$here/../tools/install-deps.sh" lintian xdotool desktop-file-utils xdg-utils libfile-mimeinfo-perl procps

work=$(mktemp -d)
xvfb_pid=
trap '[[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT

if dpkg-query -W -f='${Status}' zarvo-studio 2>/dev/null | grep -q installed; then
    echo "zarvo-studio is installed here already; removing it first"
    apt-get purge -y -qq zarvo-studio >/dev/null
fi

step "contents"
dpkg -c "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' >"$work/contents"
for path in ./opt/zarvo-studio/studio/Contents/Linux/zarvo-studio ./opt/zarvo-studio/zarvo \
            ./opt/zarvo-studio/zarvo-updater "./opt/zarvo-studio/graphing/gnuplot -> /usr/bin/gnuplot" \
            "./opt/zarvo-studio/User Guide Examples/" \
            "./usr/bin/zarvo-studio -> /opt/zarvo-studio/studio/Contents/Linux/zarvo-studio" \
            ./usr/share/applications/zarvo-studio.desktop \
            ./usr/share/icons/hicolor/256x256/apps/zarvo-studio.png \
            ./usr/share/mime/packages/zarvo-studio.xml; do
    grep -qxF -- "$path" "$work/contents" || fail "the package lacks $path"
done
# Nothing outside the tree but the command, the shared desktop files and the documentation.
if grep -v -E '^\./(|opt/|opt/zarvo-studio/.*|usr/|usr/bin/(zarvo-studio .*)?|usr/share/(applications|icons|mime|doc|man|lintian)/.*|usr/share/)$' \
        "$work/contents"; then
    fail "the package installs the files above outside its own places"
fi
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for dependency in gnuplot-nox libqt6widgets6 libqt6svg6 libreadstat1; do
    [[ "$depends" == *"$dependency"* ]] || fail "Depends does not name $dependency"
done

step "lintian"
lintian --fail-on error --display-info "$deb" || fail "lintian reports errors"

step "install"
# Its dependencies first, so that the listing below holds only what the package itself adds.
apt-get satisfy -y -qq --no-install-recommends "$depends" >/dev/null
# What the package may touch, listed before it comes and compared after it goes.
# Folders missing on a minimal system are listed as missing, so that one the package leaves
# behind shows up too.
snapshot() {
    local dir
    for dir in /opt /usr/bin /usr/share/applications /usr/share/icons/hicolor /usr/share/mime \
               /usr/share/man/man1 /usr/share/doc /usr/share/lintian/overrides; do
        if [[ -d "$dir" ]]; then find "$dir"; else echo "missing: $dir"; fi
    done | LC_ALL=C sort
}
snapshot >"$work/before"
apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
[[ "$(command -v zarvo-studio)" == /usr/bin/zarvo-studio ]] || fail "zarvo-studio is not on the PATH"
[[ "$(readlink -f /usr/bin/zarvo-studio)" == /opt/zarvo-studio/studio/Contents/Linux/zarvo-studio ]] \
    || fail "the command does not lead into the tree"
/opt/zarvo-studio/graphing/gnuplot --version >/dev/null || fail "the tree's gnuplot does not run"

step "desktop integration"
desktop-file-validate /usr/share/applications/zarvo-studio.desktop || fail "the desktop entry is invalid"
mkdir -p "$work/files"
touch "$work/files/model.imp" "$work/files/model.zarvo-out"
for pair in model.imp=text/x-zarvo-syntax model.zarvo-out=text/x-zarvo-output; do
    type=$(xdg-mime query filetype "$work/files/${pair%%=*}")
    echo "${pair%%=*}: $type"
    [[ "$type" == "${pair#*=}" ]] || fail "${pair%%=*} is $type, not ${pair#*=}"
done
for type in text/x-zarvo-syntax text/x-zarvo-output; do
    handler=$(xdg-mime query default "$type")
    [[ "$handler" == zarvo-studio.desktop ]] || fail "$type opens with '$handler', not the studio"
done

step "the installed studio on a syntax file"
# A copy of an installed example, under a name of its own, in a fresh home.
example=$(find "/opt/zarvo-studio/User Guide Examples" -maxdepth 1 -name 'Ex4.3*' | head -1)
[[ -n "$example" ]] || fail "the installed examples lack Ex4.3"
mkdir -p "$work/run" "$work/home" "$work/tmp" "$work/xdg-runtime"
chmod 700 "$work/xdg-runtime"
cp "$example"/* "$work/run/"
mv "$work/run/ex4.3.imp" "$work/run/model.imp"
marker="# edited in the installed studio"

drive() {
    # Opened as a file manager opens it: xdg-open finds the studio's desktop entry for the
    # file's type and runs its command line, "zarvo-studio %F", from the PATH.
    xdg-open "$work/run/model.imp" >"$work/studio.log" 2>&1 &
    trap 'pkill -x zarvo-studio || true' EXIT
    wait_for 60 "the studio to start" pgrep -x zarvo-studio
    [[ "$(readlink -f "/proc/$(pgrep -x zarvo-studio)/exe")" == /opt/zarvo-studio/studio/Contents/Linux/zarvo-studio ]] \
        || { echo "the running studio is not the installed one"; return 1; }
    window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Zarvo Studio$' | head -1)
    [[ -n "$window" ]] || { echo "no studio window appeared"; return 1; }
    xdotool windowfocus --sync "$window"
    sleep 1

    # Keys typed now land in the opened document; saving writes them into model.imp.
    xdotool type --delay 30 "$marker"
    xdotool key --clearmodifiers Return ctrl+s
    wait_for 30 "the typed line saved into model.imp" first_line_is "$work/run/model.imp" "$marker"

    # Running it gives the engine's output beside it and one trace plot per parameter.
    xdotool key --clearmodifiers ctrl+r
    wait_for 300 "the output file" grep -q "ALGORITHMIC OPTIONS SPECIFIED" "$work/run/model.zarvo-out"
    wait_for 60 "the imputed data sets" test -s "$work/run/imp10.dat"
    wait_for 60 "the parameter labels" has_labels
    labels=$(find "$work/tmp" -name labels.dat | head -1)
    plots=$(( $(grep -c . "$labels") - 1 ))
    ((plots > 0)) || { echo "no parameters in $labels"; return 1; }
    wait_for 300 "all $plots trace plots" plots_complete "$(dirname "$labels")" "$plots"
    echo "model.zarvo-out: $(wc -l <"$work/run/model.zarvo-out") lines; $plots trace plots"

    # Quitting from the keyboard: the document is saved, so the studio just ends.
    xdotool key --clearmodifiers ctrl+q
    wait_for 30 "the studio to quit" sh -c "! pgrep -x zarvo-studio"
}
wait_for() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || { echo "timed out waiting for $what"; return 1; }
        sleep 0.5
    done
}
has_labels() { [[ -n "$(find "$work/tmp" -name labels.dat -size +0 -print -quit)" ]]; }
first_line_is() { [[ "$(head -1 "$1")" == "$2" ]]; }
plots_complete() {
    local k
    for ((k = 1; k <= $2; ++k)); do
        grep -q '</svg>' "$1/plot$k.svg" || return 1
    done
}
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
wait_for 30 "the X server" test -s "$work/display"
# In a subshell of its own, not as a condition, so that its first failing step ends it.
set +e
(
    set -e
    export DISPLAY=":$(cat "$work/display")" HOME="$work/home" TMPDIR="$work/tmp" \
           XDG_RUNTIME_DIR="$work/xdg-runtime"
    unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
    drive
)
drove=$?
set -e
if ((drove != 0)); then
    echo "--- studio log"; cat "$work/studio.log" 2>/dev/null || true
    fail "the installed studio did not show, save and run the document"
fi
[[ -d "$work/home/.config/zarvo" ]] || fail "the studio kept no settings in the home"

step "upgrade over itself"
# The same package again, then one with a higher version built from it.
apt-get install -y -qq --reinstall "$deb" >/dev/null
mkdir "$work/next"
dpkg-deb -R "$deb" "$work/next/root"
version=$(dpkg-deb -f "$deb" Version)
sed -i "s/^Version: .*/Version: $version+1/" "$work/next/root/DEBIAN/control"
dpkg-deb -b --root-owner-group "$work/next/root" "$work/next/zarvo-studio-next.deb" >/dev/null
apt-get install -y -qq "$work/next/zarvo-studio-next.deb" >/dev/null
[[ "$(dpkg-query -W -f='${Version}' zarvo-studio)" == "$version+1" ]] || fail "the upgrade did not take"
dpkg --verify zarvo-studio || fail "installed files differ from the package after the upgrade"
[[ "$(xdg-mime query filetype "$work/files/model.imp")" == text/x-zarvo-syntax ]] \
    || fail "the file type was lost in the upgrade"

step "remove"
apt-get purge -y -qq zarvo-studio >/dev/null
dpkg-query -W -f='${Status}' zarvo-studio 2>/dev/null | grep -q installed && fail "still installed"
snapshot >"$work/after"
diff -u "$work/before" "$work/after" || fail "removal left the files above behind or took others"
[[ "$(xdg-mime query filetype "$work/files/model.imp")" != text/x-zarvo-syntax ]] \
    || fail "the file type outlived the package"
[[ -d "$work/home/.config/zarvo" ]] || fail "removal touched the user's settings"

echo
echo "package check passed: $(basename "$deb")"
