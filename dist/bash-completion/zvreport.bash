# Bash completion of zvreport: its commands, their options, and site names, which it asks the
# tool for (`zvreport sites`) in the folder and archive of the command line, quietly and
# without waiting for remote sites. The tables above this part are written from the tool's
# own command line at build time (`zvreport help --completion`), so they follow it.

# Site names (or the sites below the site path being typed) into COMPREPLY.
_zvreport_sites() {
  local tool=$1 archive=$2 cur=$3
  shift 3
  local parent="" prefix=""
  if [[ $cur == */* ]]; then
    parent=${cur%/*}
    prefix="$parent/"
  fi
  local -a request=("$@" sites)
  [[ -n $parent ]] && request+=("$parent")
  [[ -n $archive ]] && request+=(--archive "$archive")
  local names
  names=$("$tool" "${request[@]}" --timeout 0 2> /dev/null) || names=""
  local IFS=$'\n'
  COMPREPLY=($(compgen -P "$prefix" -W "$names" -- "${cur##*/}"))
}

_zvreport() {
  local cur prev words cword
  _init_completion || return

  # The command path so far, the -C folders and --archive given, the positional arguments.
  local path=zvreport archive="" positionals=0 i word
  local -a folders=()
  for ((i = 1; i < cword; i++)); do
    word=${words[i]}
    if [[ " ${_zvreport_values[$path]} " == *" $word "* ]]; then
      [[ $word == -C ]] && folders+=(-C "${words[i + 1]}")
      [[ $word == --archive ]] && archive=${words[i + 1]}
      ((i++))
    elif [[ $word == -* ]]; then
      :
    elif ((positionals == 0)) && [[ " ${_zvreport_commands[$path]} " == *" $word "* ]]; then
      path="$path $word"
    else
      ((positionals++))
    fi
  done

  if [[ " ${_zvreport_values[$path]} " == *" $prev "* ]]; then
    case $prev in
      -C) _filedir -d ;;
      --site) _zvreport_sites "${words[0]}" "$archive" "$cur" "${folders[@]}" ;;
      --archive | --output | -o | --config | --token-file | --tls-cert | --tls-key | --screenshot) _filedir ;;
    esac
    return
  fi
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "${_zvreport_options[$path]}" -- "$cur"))
    return
  fi
  if ((positionals == 0)) && [[ -n ${_zvreport_commands[$path]} ]]; then
    COMPREPLY=($(compgen -W "${_zvreport_commands[$path]}" -- "$cur"))
    return
  fi
  local -a names=(${_zvreport_positionals[$path]})
  case ${names[positionals]:-} in
    SITE | PATH) _zvreport_sites "${words[0]}" "$archive" "$cur" "${folders[@]}" ;;
    COMMAND) COMPREPLY=($(compgen -W "${_zvreport_commands[zvreport]}" -- "$cur")) ;;
    FILE) _filedir ;;
  esac
}
complete -F _zvreport zvreport
