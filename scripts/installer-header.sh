#!/bin/sh
# Kelnir Ostrel @VERSION@ for Linux (@PLATFORM@): a self-contained installer.
# This shell header is followed by a gzip-compressed tar of the program's
# files (the executable, its window module, the server bundle
# standalone.tar.gz, the Node.js that runs it in binaries/ and the desktop
# entry); scripts/package makes it.
#
#   installer [--prefix DIR]            installs into DIR (default: the
#                                       recorded installation, else
#                                       ~/.local/opt/kelnir-ostrel) and
#                                       records DIR for later installs
#   installer --update --args ARG...    what the running program starts once
#                                       this package's signature verified:
#                                       waits until that program has ended,
#                                       replaces its installation and starts
#                                       the new version with ARG...
#
# The installation folder belongs to the program: it is replaced whole, so
# the installer only replaces a folder it made itself (or an empty one).
set -eu

VERSION='@VERSION@'
PROGRAM=kelnir-ostrel
IDENTIFIER=example.kelnir.ostrel
MARKER=.kelnir-ostrel-installation
PAYLOAD_MARK='__KELNIR_OSTREL_PAYLOAD__'

fail() {
  echo "Kelnir Ostrel installer: $*" >&2
  exit 1
}

# The program that started an update is our parent; remember it before it
# ends and we are handed to another parent.
starter=$PPID
self=$0

data_home=${XDG_DATA_HOME:-${HOME:?HOME is not set}/.local/share}
record="$data_home/$IDENTIFIER/installation"

prefix=
update=0
while [ $# -gt 0 ]; do
  case $1 in
    --prefix) [ $# -ge 2 ] || fail "--prefix needs a folder"; prefix=$2; shift 2 ;;
    --prefix=*) prefix=${1#--prefix=}; shift ;;
    --update) update=1; shift ;;
    --args) shift; break ;;
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1' "$self" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) fail "unknown option $1 (see --help)" ;;
  esac
done

# An update replaces the installation of the program that asked for it.
if [ -z "$prefix" ] && [ "$update" -eq 1 ]; then
  running_program=$(readlink "/proc/$starter/exe" 2>/dev/null || true)
  case $running_program in */"$PROGRAM") prefix=${running_program%/*} ;; esac
fi
if [ -z "$prefix" ] && [ -f "$record" ]; then prefix=$(head -n 1 "$record"); fi
[ -n "$prefix" ] || prefix="$HOME/.local/opt/$PROGRAM"
case $prefix in /*) ;; *) prefix="$(pwd)/$prefix" ;; esac
prefix=${prefix%/}
[ -n "$prefix" ] || fail "will not install into /"

if [ -e "$prefix" ] && [ ! -f "$prefix/$MARKER" ]; then
  [ -d "$prefix" ] || fail "$prefix is not a folder"
  [ -z "$(ls -A "$prefix")" ] || fail "$prefix holds files this installer did not put there; choose an empty or new folder"
fi

# An update replaces the program only once the old one has ended: the new
# version must find the single-instance lock free. A zombie has ended too.
running() {
  [ -d "/proc/$1" ] || return 1
  ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}
if [ "$update" -eq 1 ] && [ "$starter" -gt 1 ]; then
  waited=0
  while running "$starter"; do
    [ "$waited" -lt 600 ] || fail "the running program (process $starter) did not end; nothing was changed"
    sleep 0.1
    waited=$((waited + 1))
  done
fi

parent=$(dirname "$prefix")
mkdir -p "$parent" || fail "cannot create $parent"
staging=$(mktemp -d "$parent/.$PROGRAM-install.XXXXXX") || fail "cannot create a folder in $parent"
trap 'rm -rf "$staging"' EXIT
chmod 755 "$staging"

mark_line=$(grep -an "^$PAYLOAD_MARK\$" "$self" | head -n 1 | cut -d: -f1)
[ -n "$mark_line" ] || fail "this installer has no payload"
tail -n "+$((mark_line + 1))" "$self" | tar -xzf - -C "$staging" || fail "the payload did not unpack (disk full?)"
[ -x "$staging/$PROGRAM" ] || fail "the payload holds no $PROGRAM"
printf '%s\n' "$VERSION" > "$staging/$MARKER" || fail "cannot write into $staging (disk full?)"

# Two renames: the old installation stays whole until the new one is in place.
old=
if [ -e "$prefix" ]; then
  old="$staging.old"
  mv "$prefix" "$old" || fail "cannot move the old installation aside"
fi
if ! mv "$staging" "$prefix"; then
  [ -z "$old" ] || mv "$old" "$prefix"
  fail "cannot put the new installation in place"
fi
trap - EXIT
[ -z "$old" ] || rm -rf "$old"

mkdir -p "$(dirname "$record")"
printf '%s\n' "$prefix" > "$record.tmp" && mv "$record.tmp" "$record" || fail "cannot record the installation"

if [ "$update" -eq 1 ]; then
  # The updater wrote this installer into a folder of its own; nothing else
  # needs it now.
  rm -f "$self"
  rmdir "$(dirname "$self")" 2>/dev/null || true
  exec "$prefix/$PROGRAM" "$@"
fi
echo "Kelnir Ostrel $VERSION installed in $prefix"
exit 0
__KELNIR_OSTREL_PAYLOAD__
