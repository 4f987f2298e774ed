# SPDX-License-Identifier: BSD-2-Clause-Patent
# Bash completion of tovan: its commands, each command's own options as its
# --help lists them (so they follow the tool that is installed), level names,
# the image architectures, and files (sections and streams to decompress).
# Short options may be grouped, as the tool takes them: -dc, -z9, -zfoOUT.
_tovan() {
  local Current=${COMP_WORDS[COMP_CWORD]} Previous=${COMP_WORDS[COMP_CWORD - 1]}
  local Tool=${COMP_WORDS[0]/#\~/$HOME} Command="" Word Flags
  for Word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    case $Word in
      compress | decompress | info) Command=$Word ;;
      --*) continue ;;
      -?*)
        # A group of short flags, up to the -o that takes the rest as its value.
        Flags=${Word#-}
        Flags=${Flags%%o*}
        case $Flags in
          *z*) Command="compress" ;;
          *[dt]*) Command="decompress" ;;
          *) continue ;;
        esac
        ;;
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
    -o | --output | -[!-]*o)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$Current")
      return
      ;;
    --threads | --max-output | --timeout) return ;;
  esac
  if [[ $Current == -* ]]; then
    local Help Options
    # shellcheck disable=SC2086
    Help=$("$Tool" $Command --help 2>/dev/null)
    # The names on the option lines only ("  -o,--output FILE ..."), not the
    # options that descriptions mention.
    Options=$(sed -n 's/^  \(-[^ ]*\).*/\1/p' <<< "$Help" | tr ',' '\n')
    # Levels as digits, when the command takes them (its help names a range).
    if grep -qE -- '-1 to -9' <<< "$Help"; then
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
