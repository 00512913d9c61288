#!/usr/bin/env bash
# install.sh <build folder> <version> <extcap folder, relative to the prefix>
set -uo pipefail
build=$1
version=$2
extcap=$3
id=example.nerova.Portlark

missing=()
for tool in desktop-file-validate appstreamcli man groff readelf; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "SKIP: not installed: ${missing[*]} (scripts/setup.sh installs them)"
    exit 77
fi

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

if ! cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1; then
    cat "$prefix.log" >&2
    fail "cmake --install failed"
fi
rm -f "$prefix.log"

sizes=(16 32 48 64 128 256)
expected=(bin/portlark share/portlark/Portlark.Hlp share/applications/$id.desktop
          share/metainfo/$id.metainfo.xml share/man/man1/portlark.1.gz
          share/doc/portlark/copyright share/doc/portlark/changelog.gz "$extcap/portlark-extcap")
for s in "${sizes[@]}"; do expected+=("share/icons/hicolor/${s}x${s}/apps/portlark.png"); done
diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$prefix" && find . -type f -printf '%P\n' | sort) >&2 ||
    fail "the installed files are not the expected ones (< expected, > installed)"

# Each icon is a PNG of its folder's size (width and height from its header).
for s in "${sizes[@]}"; do
    png=$prefix/share/icons/hicolor/${s}x${s}/apps/portlark.png
    [ -f "$png" ] || continue
    read -r w1 w2 w3 w4 h1 h2 h3 h4 < <(od -An -tu1 -j16 -N8 "$png")
    w=$(((w1 << 24) | (w2 << 16) | (w3 << 8) | w4))
    h=$(((h1 << 24) | (h2 << 16) | (h3 << 8) | h4))
    [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
    [ "$w" -eq "$s" ] && [ "$h" -eq "$s" ] || fail "$png is ${w}x${h}, not ${s}x${s}"
done

# The installed program answers, and finds no build folder to lean on.
out=$("$prefix/bin/portlark" --version 2>&1)
[ "$out" = "portlark $version" ] || fail "bin/portlark --version printed: $out"

# The extcap program answers Wireshark's questions, pointing at the help
# file installed beside it.
program=$prefix/$extcap/portlark-extcap
out=$("$program" --extcap-version 2>&1)
[ "$out" = "portlark-extcap $version" ] || fail "portlark-extcap --extcap-version printed: $out"
config=$(mktemp -d)
mkdir -p "$config/NerovaPortlark"
printf '[Ports]\nCOM5=/dev/ttyNONE\n' >"$config/NerovaPortlark/NerovaPortlark.ini"
mapfile -t lines < <(XDG_CONFIG_HOME=$config "$program" --extcap-interfaces --extcap-version=4.0 2>&1)
[ "${lines[0]-}" = "extcap {version=$version}{help=file://$prefix/share/portlark/Portlark.Hlp}" ] ||
    fail "portlark-extcap --extcap-interfaces began: ${lines[0]-}"
printf '%s\n' "${lines[@]}" | grep -qxF 'interface {value=portlark-COM5}{display=Portlark COM5: /dev/ttyNONE (not connected)}' ||
    fail "portlark-extcap --extcap-interfaces does not offer the mapped COM5: ${lines[*]}"
out=$(XDG_CONFIG_HOME=$config "$program" --extcap-interface portlark-COM5 --extcap-dlts 2>&1)
[ "$out" = "dlt {number=250}{name=RTAC_SERIAL}{display=RTAC serial}" ] ||
    fail "portlark-extcap --extcap-dlts printed: $out"
rm -rf "$config"
readelf -d "$program" | grep -q 'libQt6Widgets' && fail "portlark-extcap is linked to Qt Widgets"

desktop=$prefix/share/applications/$id.desktop
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate failed"
[ -z "$out" ] || fail "desktop-file-validate: $out"
grep -qx 'Exec=portlark %F' "$desktop" || fail "the desktop entry does not start portlark with the files given"
# pcap as shared-mime-info names it, pcapng as Wireshark's data does.
grep -qx 'MimeType=application/vnd.tcpdump.pcap;application/x-pcapng;' "$desktop" ||
    fail "the desktop entry does not open pcap and pcapng captures"
grep -qx 'Icon=portlark' "$desktop" || fail "the desktop entry does not name the installed icon"
grep -qx 'Categories=Development;Electronics;' "$desktop" || fail "the desktop entry's categories"

metainfo=$prefix/share/metainfo/$id.metainfo.xml
appstreamcli validate --no-net "$metainfo" >&2 || fail "appstreamcli validate failed"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo's release is not $version"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not launch the installed desktop entry"
grep -q '<screenshot type="default">' "$metainfo" || fail "the metainfo has no default screenshot"

# The manual page and the changelog are compressed as Debian's policy asks:
# gzip at its best (-9), without the original's name or time (-n), so the
# same text gives the same bytes.
gzipped_as_policy_asks() {
    local f=$1 id flags mtime xfl
    gzip -t "$f" 2>/dev/null || { fail "$f is not gzip data"; return; }
    read -r id flags < <(od -An -tx1 -N4 "$f" | awk '{print $1$2$3, $4}')
    mtime=$(od -An -tu4 -j4 -N4 "$f" | tr -d ' ')
    xfl=$(od -An -tu1 -j8 -N1 "$f" | tr -d ' ')
    [ "$id" = 1f8b08 ] || fail "$f: not deflate in gzip"
    [ $((0x$flags & 0x08)) -eq 0 ] || fail "$f keeps the original's name (not gzip -n)"
    [ "$mtime" -eq 0 ] || fail "$f keeps a time stamp (not gzip -n)"
    [ "$xfl" -eq 2 ] || fail "$f is not compressed at the best level (not gzip -9)"
}
gzipped_as_policy_asks "$prefix/share/man/man1/portlark.1.gz"
gzipped_as_policy_asks "$prefix/share/doc/portlark/changelog.gz"
zcat "$prefix/share/doc/portlark/changelog.gz" 2>/dev/null | head -1 | grep -q "^portlark ($version) " ||
    fail "the changelog's newest entry is not for $version"

# The copyright file is in Debian's machine-readable format, and names each
# Qt library the program is linked to by the package it comes in.
copyright=$prefix/share/doc/portlark/copyright
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file does not start with the format's Format line"
for field in 'Upstream-Name: Portlark' 'Files: \*' 'Copyright: .*Nerova Instruments' 'License: [^ ]'; do
    grep -q "^$field" "$copyright" || fail "the copyright file has no \"$field\" line"
done
grep -q 'Lesser General Public License' "$copyright" || fail "the copyright file does not name the LGPL"
qt=$(readelf -d "$prefix/bin/portlark" | grep -o 'libQt6[A-Za-z]*\.so' | sort -u)
[ -n "$qt" ] || fail "the program is linked to no Qt library?"
for lib in $qt; do
    name=${lib#libQt6}
    name=${name%.so}
    package=libqt6${name,,}6
    grep -q "($package)" "$copyright" || fail "the copyright file does not name $lib ($package)"
done

# The manual page renders without a single warning, and names every option
# the program itself lists.
page=$prefix/share/man/man1/portlark.1.gz
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man --warnings: $warnings"
warnings=$(zcat "$page" | groff -man -ww -z 2>&1)
[ -z "$warnings" ] || fail "groff -ww: $warnings"
text=$(MANWIDTH=200 man -l "$page" 2>/dev/null)
for option in $("$prefix/bin/portlark" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "$option" <<<"$text" || fail "the manual page does not document $option"
done
for option in $("$prefix/$extcap/portlark-extcap" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "$option" <<<"$text" || fail "the manual page does not document portlark-extcap's $option"
done
for topic in NerovaPortlark.ini '\[Settings\]' '\[Ports\]' COMModeString CommPort DTREnable RTSEnable Handshake \
             'XDG_CACHE_HOME/NerovaPortlark' "portlark $version" portlark-extcap; do
    grep -q -- "$topic" <<<"$text" || fail "the manual page does not mention $topic"
done

[ $status -eq 0 ] && echo "install: all checks passed"
exit $status
