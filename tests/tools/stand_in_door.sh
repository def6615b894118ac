#!/bin/bash
# A stand-in for the door in the telnet node's tests: it tells the caller, on the descriptor
# the wiring names, what the node gave it, then echoes the caller's lines until "bye". A
# caller named "Quick Exit" is sent back at once, "Exit Three" with exit status 3, "Killed" by
# SIGKILL.
fd=${SCRAWLIX_COM1#telnet:}
if [ "$fd" != 3 ]; then
    echo "stand-in door: SCRAWLIX_COM1 is '$SCRAWLIX_COM1'" >&2
    exit 1
fi
line() { sed -n "$1p" "$2" | tr -d '\r'; }
stdin=$(readlink /proc/$$/fd/0)
stdout=$(readlink /proc/$$/fd/1)
name=$(line 10 DOOR.SYS)
{
    printf 'report\r\n'
    printf 'dir=%s\r\n' "$(pwd)"
    printf 'com1=%s\r\n' "$SCRAWLIX_COM1"
    printf 'charset=%s\r\n' "${SCRAWLIX_CHARSET-unset}"
    printf 'log=%s\r\n' "${SCRAWLIX_LOG-unset}"
    printf 'stdin=%s\r\n' "$stdin"
    printf 'stdout=%s\r\n' "$stdout"
    printf 'port=%s\r\n' "$(line 1 DOOR.SYS)"
    printf 'node=%s\r\n' "$(line 4 DOOR.SYS)"
    printf 'name=%s\r\n' "$name"
    printf 'lines=%s\r\n' "$(wc -l < DOOR.SYS)"
    printf 'cnf=%s\r\n' "$(line 1 DOOR.CNF)"
    printf 'bbs=%s\r\n' "$(line 2 DOOR.CNF)"
    printf 'wall=%s\r\n' "$(readlink SKRIBO.ASC)"
    printf 'scroll=%s\r\n' "$(if [ -x SCROLL ]; then echo yes; else echo no; fi)"
    printf 'end\r\n'
} >&3
[ "$name" = "Quick Exit" ] && exit 0
[ "$name" = "Exit Three" ] && exit 3
[ "$name" = "Killed" ] && kill -KILL $$
# A line ends at CR: telnet clients send CR LF or CR NUL (bash drops the NUL).
while IFS= read -r -d $'\r' text <&3; do
    text=${text#$'\n'}
    [ "$text" = bye ] && break
    printf 'echo: %s\r\n' "$text" >&3
done
exit 0
