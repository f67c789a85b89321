#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that a desktop's launcher would find the
# program: the binary, a valid desktop entry named after the application id, and its icon.
#   check_install.sh BUILD_DIR APPLICATION_ID
set -uo pipefail
build=$1
id=$2
prefix=$(mktemp -d /tmp/db-client-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null || exit 1
entry="$prefix/share/applications/$id.desktop"
status=0
for f in "$prefix/bin/db-client" "$entry" "$prefix/share/icons/hicolor/scalable/apps/$id.svg"; do
  [ -e "$f" ] || { echo "not installed: ${f#$prefix/}" >&2; status=1; }
done
[ -x "$prefix/bin/db-client" ] || { echo "db-client is not executable" >&2; status=1; }
desktop-file-validate "$entry" || status=1
grep -qx "Icon=$id" "$entry" || { echo "the entry names another icon" >&2; status=1; }
grep -qx "Exec=db-client %f" "$entry" || { echo "the entry starts another program" >&2; status=1; }
# A double click on a SQLite file opens it.
grep -q "^MimeType=.*application/vnd.sqlite3;" "$entry" ||
  { echo "the entry does not open SQLite files" >&2; status=1; }
exit $status
