# The DLLs a Windows program imports, copied beside it: found in the prefix of
# scripts/windows_deps.sh and in mingw-w64's folders, recursively; the rest are Windows' own.
# Source it, then call: copy_imports PREFIX DEST FILE (FILE: an .exe or .dll in DEST).
copy_imports() {
  local prefix=$1 dest=$2 file=$3 dll dir found
  local search=("$prefix/bin" "$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")"
                /usr/x86_64-w64-mingw32/lib)
  for dll in $(x86_64-w64-mingw32-objdump -p "$file" | awk '/DLL Name:/ { print $3 }'); do
    [ -n "$(find "$dest" -maxdepth 1 -iname "$dll" -print -quit)" ] && continue
    found=
    for dir in "${search[@]}"; do
      # Windows' names are not case-sensitive (libpq's import library says LIBPQ.dll).
      found=$(find "$dir" -maxdepth 1 -iname "$dll" -print -quit)
      [ -n "$found" ] && break
    done
    [ -n "$found" ] || continue
    cp "$found" "$dest/"
    copy_imports "$prefix" "$dest" "$found"
  done
}
