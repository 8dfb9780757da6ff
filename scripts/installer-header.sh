#!/bin/sh
# Kelnir Ostrel @VERSION@ for Linux (@PLATFORM@): a self-contained installer.
# This shell header is followed by a gzip-compressed tar of the program's
# files (the executable, its window module, the server bundle
# standalone.tar.gz, the Node.js that runs it in binaries/, the desktop
# entry and its icon); scripts/package makes it.
#
#   installer [--prefix DIR]            installs into DIR (default: the
#                                       recorded installation, else
#                                       ~/.local/opt/kelnir-ostrel) and
#                                       records DIR for later installs;
#                                       refused while the program runs
#                                       from DIR
#   installer --update --args ARG...    what the running program starts once
#                                       this package's signature verified:
#                                       waits until that program (and
#                                       everything else running from its
#                                       folder) has ended, replaces its
#                                       installation and starts the new
#                                       version with ARG...
#
# The installation folder belongs to the program: it is replaced whole, so
# the installer only replaces a folder it made itself (or an empty one).
# Each install also puts the program into the user's applications menu
# ($XDG_DATA_HOME/applications/example.kelnir.ostrel.desktop) and makes it
# the handler of kelnir: links (xdg-mime, else $XDG_CONFIG_HOME/mimeapps.list).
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
config_home=${XDG_CONFIG_HOME:-$HOME/.config}
record="$data_home/$IDENTIFIER/installation"
applications="$data_home/applications"
desktop_entry="$applications/$IDENTIFIER.desktop"
SCHEME_TYPE=x-scheme-handler/kelnir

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
case $prefix in *"
"*) fail "will not install into a folder whose name holds a line break" ;; esac

if [ -e "$prefix" ] && [ ! -f "$prefix/$MARKER" ]; then
  [ -d "$prefix" ] || fail "$prefix is not a folder"
  [ -z "$(ls -A "$prefix")" ] || fail "$prefix holds files this installer did not put there; choose an empty or new folder"
fi

# A zombie has ended too.
running() {
  [ -d "/proc/$1" ] || return 1
  ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}
# The processes running a program of the installation folder: the program
# itself and the Node.js it started. Replacing the folder under them would
# leave them on files that are gone.
running_from_prefix() {
  find /proc -mindepth 2 -maxdepth 2 -name exe -printf '%h %l\n' 2>/dev/null |
    while read -r folder target; do
      case $target in
        "$prefix"/*) if running "${folder#/proc/}"; then printf '%s ' "${folder#/proc/}"; fi ;;
      esac
    done
}

if [ "$update" -eq 1 ]; then
  # An update replaces the program only once the old one has ended: the new
  # version must find the single-instance lock free.
  deadline=$(($(date +%s) + 60))
  while { [ "$starter" -gt 1 ] && running "$starter"; } || [ -n "$(running_from_prefix)" ]; do
    [ "$(date +%s)" -lt "$deadline" ] || fail "the running program did not end within a minute (processes: $starter $(running_from_prefix)); nothing was changed"
    sleep 0.1
  done
else
  busy=$(running_from_prefix)
  [ -z "$busy" ] || fail "the program is running from $prefix (process ${busy% }); quit it and run the installer again. Nothing was changed."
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

# The menu entry and the kelnir: handler, pointed at this installation. The
# program is installed whatever happens here; a failure is only reported.
desktop_quote() {
  # An Exec argument in double quotes (\ " ` $ escaped), then the escapes of
  # a desktop entry's string value (\ doubled); a % stands for itself as %%.
  printf '%s' "$1" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g'
}
register_desktop_entry() {
  [ -f "$prefix/$IDENTIFIER.desktop" ] || return 1
  mkdir -p "$applications" || return 1
  exec_line="Exec=\"$(desktop_quote "$prefix/$PROGRAM")\" %u"
  icon_line="Icon=$(printf '%s' "$prefix/$IDENTIFIER.png" | sed 's/\\/\\\\/g')"
  {
    while IFS= read -r line || [ -n "$line" ]; do
      case $line in
        Exec=*|Icon=*|TryExec=*) ;;
        "[Desktop Entry]") printf '%s\n%s\n%s\n' "$line" "$exec_line" "$icon_line" ;;
        *) printf '%s\n' "$line" ;;
      esac
    done < "$prefix/$IDENTIFIER.desktop"
  } > "$desktop_entry.tmp" && mv "$desktop_entry.tmp" "$desktop_entry" || { rm -f "$desktop_entry.tmp"; return 1; }
  if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database "$applications" >/dev/null 2>&1 || true
  fi
  return 0
}
# What xdg-mime writes where the desktop has no tool of its own: the default
# of the scheme in the [Default Applications] group of mimeapps.list.
write_mimeapps_default() {
  list="$config_home/mimeapps.list"
  mkdir -p "$config_home" || return 1
  [ -f "$list" ] || : > "$list" || return 1
  awk -v key="$SCHEME_TYPE" -v value="$IDENTIFIER.desktop" '
    /^\[/ {
      if (in_defaults && !done) { print key "=" value; done = 1 }
      in_defaults = ($0 == "[Default Applications]")
      if (in_defaults) seen = 1
      print; next
    }
    in_defaults && index($0, key "=") == 1 { if (!done) print key "=" value; done = 1; next }
    { print }
    END {
      if (!done) {
        if (!seen) print "[Default Applications]"
        print key "=" value
      }
    }' "$list" > "$list.tmp" && mv "$list.tmp" "$list" || { rm -f "$list.tmp"; return 1; }
}
register_scheme_handler() {
  if command -v xdg-mime >/dev/null 2>&1; then
    XDG_DATA_HOME=$data_home XDG_CONFIG_HOME=$config_home xdg-mime default "$IDENTIFIER.desktop" "$SCHEME_TYPE" && return 0
  fi
  write_mimeapps_default
}
if register_desktop_entry; then
  register_scheme_handler || echo "Kelnir Ostrel installer: could not make the program the handler of kelnir: links" >&2
else
  echo "Kelnir Ostrel installer: could not write the menu entry $desktop_entry" >&2
fi

if [ "$update" -eq 1 ]; then
  # The updater wrote this installer into a folder of its own; nothing else
  # needs it now.
  rm -f "$self"
  rmdir "$(dirname "$self")" 2>/dev/null || true
  exec "$prefix/$PROGRAM" "$@"
fi
echo "Kelnir Ostrel $VERSION installed in $prefix"
echo "Start it from the applications menu (Kelnir Ostrel) or as $prefix/$PROGRAM;"
echo "it opens kelnir: links (xdg-open 'kelnir://...')."
echo "To remove it: rm -rf '$prefix' '$desktop_entry' '$data_home/$IDENTIFIER/installation'"
echo "  and the line $SCHEME_TYPE=$IDENTIFIER.desktop of $config_home/mimeapps.list."
exit 0
__KELNIR_OSTREL_PAYLOAD__
