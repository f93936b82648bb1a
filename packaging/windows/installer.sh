#!/usr/bin/env bash
# Makes the Windows installer kordel-setup-VERSION.exe with NSIS (makensis, Debian's nsis) from
# the folder packaging/windows/deploy.sh laid out.
#   installer.sh APP VERSION OUT_DIR [ICON]
# Prints the installer's path. The lists of files to install and to remove (install_files.nsh,
# uninstall_files.nsh) are written to OUT_DIR beside it: the uninstaller removes exactly what
# was installed, never a file a user put in the program's folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
app=$(realpath "$1")
version=$2
out=$(realpath -m "$3")
icon=${4:+$(realpath "$4")}
command -v makensis >/dev/null || { echo "makensis is missing (scripts/setup.sh installs nsis)" >&2; exit 1; }
mkdir -p "$out"
install_list=$out/install_files.nsh
uninstall_list=$out/uninstall_files.nsh
: >"$install_list"
: >"$uninstall_list"
winrel() { tr / '\\' <<<"$1"; }
# Folders first-level first, so that SetOutPath makes each before its files.
while IFS= read -r dir; do
  rel=${dir#"$app"}
  rel=${rel#/}
  target='$INSTDIR'
  [ -n "$rel" ] && target="\$INSTDIR\\$(winrel "$rel")"
  echo "  SetOutPath \"$target\"" >>"$install_list"
  while IFS= read -r file; do
    echo "  File \"$file\"" >>"$install_list"
    echo "  Delete \"$target\\$(basename "$file")\"" >>"$uninstall_list"
  done < <(find "$dir" -maxdepth 1 -type f | LC_ALL=C sort)
done < <(find "$app" -type d | LC_ALL=C sort)
echo '  SetOutPath "$INSTDIR"' >>"$install_list"
# Then the emptied folders, deepest first.
while IFS= read -r dir; do
  rel=${dir#"$app"/}
  echo "  RMDir \"\$INSTDIR\\$(winrel "$rel")\"" >>"$uninstall_list"
done < <(find "$app" -mindepth 1 -type d | LC_ALL=C sort -r)
setup=$out/kordel-setup-$version.exe
args=(-V2 -DVERSION="$version" -DAPPDIR="$app" -DLISTDIR="$out" -DOUTFILE="$setup")
[ -n "$icon" ] && args+=(-DICON="$icon")
makensis "${args[@]}" "$here/kordel.nsi" >"$out/makensis.log" 2>&1 ||
  { cat "$out/makensis.log" >&2; exit 1; }
echo "$setup"
