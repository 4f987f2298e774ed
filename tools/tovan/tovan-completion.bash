# SPDX-License-Identifier: BSD-2-Clause-Patent
# Bash completion of tovan: its commands, each command's options as its own
# --help lists them (so they follow the tool that is installed), level names,
# the image architectures, and files (sections and streams to decompress).
_tovan() {
  local Current=${COMP_WORDS[COMP_CWORD]} Previous=${COMP_WORDS[COMP_CWORD - 1]}
  local Tool=${COMP_WORDS[0]/#\~/$HOME} Command="" Word
  for Word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    case $Word in
      compress | -z) Command=compress ;;
      decompress | -d) Command=decompress ;;
      info) Command=info ;;
      *) continue ;;
    esac
    break
  done
  COMPREPLY=()
  case $Previous in
    --level)
      local Levels
      Levels=$("$Tool" compress --help 2>/dev/null | sed -n 's/.*--level [A-Z]*:{\([^}]*\)}.*/\1/p')
      mapfile -t COMPREPLY < <(compgen -W "${Levels//,/ }" -- "$Current")
      return
      ;;
    --image)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -W "ia32 x64 aarch64" -- "$Current"
        compgen -d -- "$Current"
        compgen -f -X '!*.te' -- "$Current")
      return
      ;;
    -o | --output)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$Current")
      return
      ;;
    --threads | --max-output | --timeout) return ;;
  esac
  if [[ $Current == -* ]]; then
    local Options
    # shellcheck disable=SC2086
    Options=$("$Tool" $Command --help 2>/dev/null | grep -oE -- '(^|[ ,])--?[A-Za-z0-9][-A-Za-z0-9]*' |
      tr -d ' ,' | grep -v '^-[0-9]$' | sort -u)
    # Levels as digits, when the command takes them (its help names a range).
    if "$Tool" $Command --help 2>/dev/null | grep -qE -- '-1[^0-9]'; then
      Options+=$'\n'"-1 -2 -3 -4 -5 -6 -7 -8 -9"
    fi
    mapfile -t COMPREPLY < <(compgen -W "$Options" -- "$Current")
    return
  fi
  if [[ -z $Command ]]; then
    mapfile -t COMPREPLY < <(compgen -W "compress decompress info" -- "$Current")
    return
  fi
  compopt -o filenames 2>/dev/null
  if [[ $Command == decompress ]]; then
    mapfile -t COMPREPLY < <(compgen -d -- "$Current"
      compgen -f -X '!*.sec' -- "$Current"
      compgen -f -X '!*.stream' -- "$Current")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$Current")
  fi
}
complete -F _tovan tovan
