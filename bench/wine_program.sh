#!/usr/bin/env bash
# keyrain.exe under Wine, beside a bare Win32 window of the same size under the same Wine
# (bare_win32.cpp) and the Linux build, each on an X server of its own (Xvfb, no window manager)
# with a private PulseAudio server (a null sink), keys by xdotool:
#  - start-up: the fork of wine64 to the first paint of the window and to the window painted
#    whole (keyrain_bench_first_paint), fresh processes in turn under one warm wineserver;
#  - resident memory (VmRSS) 3 s after start-up and after a one-minute practice with keys struck,
#    against the bare window's;
#  - CPU over the same 30 s of a practice at level 9, 45 s after its start: keyrain.exe, the
#    wineserver and its X server, beside the Linux build's process and its X server; Wine's
#    service processes apart, beside their CPU with the bare window alone. The Wine figure
#    includes Wine's own window, GDI and sound code that runs in the process.
# Screenshots go to <Linux build>/bench/screens/wine-*.png.
#
#   bench/wine_program.sh [build-windows folder [Linux build folder]]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
win=$(cd "${1:-$top/build-windows}" && pwd)
linux=$(cd "${2:-$top/build}" && pwd)
program=$win/keyrain/keyrain.exe
bare=$win/bench/keyrain_bench_bare_win32.exe
first_paint=$linux/bench/keyrain_bench_first_paint
linux_program=$linux/keyrain/keyrain
screens=$linux/bench/screens
rounds=10     # start-ups of each program
warm_up=45    # seconds of practice before the CPU is measured
measured=30   # seconds measured

for f in "$program" "$bare" "$first_paint" "$linux_program"; do
  [ -e "$f" ] || { echo "bench_wine_program needs $f (see bench/README.md)" >&2; exit 1; }
done
for tool in Xvfb xdotool import pulseaudio; do
  command -v "$tool" >/dev/null || { echo "bench_wine_program needs $tool" >&2; exit 1; }
done
# Wine's settings go to Wine's commands alone, so that its processes are told apart by them.
prefix=$win/bench/wine/prefix
wine_env=(env "WINEPREFIX=$prefix" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d")
wine=("${wine_env[@]}" "$(command -v wine64 || echo /usr/lib/wine/wine64)")
wineserver=("${wine_env[@]}" "$(command -v wineserver || echo /usr/lib/wine/wineserver)")
mkdir -p "$screens" "$(dirname "$prefix")"
work=$(mktemp -d)
pids=()
servers=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  timeout 30 "${wineserver[@]}" -k 2>/dev/null || true
  for p in "${servers[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM  # so that a time-out still ends every process started here

now() { date +%s.%N; }
calc() { awk -v OFMT=%.6f "BEGIN { print ($*) }"; }
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
rss_mb() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
rss_kinds() {  # anonymous, file-backed and shared resident MB
  awk '/^Rss(Anon|File|Shmem):/ { v[$1] = $2 / 1024 }
       END { printf "%.1f | %.1f | %.1f", v["RssAnon:"], v["RssFile:"], v["RssShmem:"] }' "/proc/$1/status"
}
hz=$(getconf CLK_TCK)
sleep_until() { sleep "$(awk -v t="$1" -v n="$(now)" 'BEGIN { d = t - n; print (d > 0 ? d : 0) }')"; }
gone() { for _ in $(seq 200); do [ -e "/proc/$1" ] || return 0; sleep 0.05; done; }

# start_x NAME: an Xvfb and a PulseAudio server with a null sink of its own; sets display_NAME,
# xpid_NAME and the folder home_NAME (its XDG_RUNTIME_DIR, where the sound server's socket is).
start_x() {
  local fd_file="$work/display-$1" home="$work/home-$1"
  mkdir -p -m 700 "$home"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$fd_file" >/dev/null 2>&1 &
  servers+=("$!")
  printf -v "xpid_$1" '%s' "$!"
  # No session bus (nor one started for an X display): the servers of several runs stay apart.
  env -u DISPLAY DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" HOME="$home" XDG_RUNTIME_DIR="$home" \
    timeout 900 pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --use-pid-file=no --log-target="file:$home/pulse.log" -L module-null-sink \
    -L "module-native-protocol-unix socket=$home/native auth-anonymous=1" </dev/null >/dev/null 2>&1 &
  servers+=("$!")
  for _ in $(seq 200); do [ -s "$fd_file" ] && [ -S "$home/native" ] && break; sleep 0.05; done
  [ -s "$fd_file" ] || { echo "Xvfb did not start" >&2; exit 1; }
  [ -S "$home/native" ] || { echo "pulseaudio did not start:" >&2; cat "$home/pulse.log" >&2; exit 1; }
  printf -v "display_$1" ':%s' "$(head -n1 "$fd_file")"
  printf -v "home_$1" '%s' "$home"
}
on() {  # on NAME COMMAND...: runs the command with NAME's display and sound server
  local d="display_$1" h="home_$1"; shift
  echo "autospawn = no" >"${!h}/client.conf"
  DISPLAY=${!d} HOME=${!h} XDG_RUNTIME_DIR=${!h} PULSE_SERVER="unix:${!h}/native" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=${!h}/no-bus" \
    PULSE_CLIENTCONFIG="${!h}/client.conf" SDL_AUDIODRIVER=pulseaudio QT_QPA_PLATFORM=xcb "$@"
}
window_of() {  # window_of NAME TITLE-PATTERN: waits for the window, prints its id
  on "$1" timeout 20 xdotool search --sync --onlyvisible --name "$2" | head -n1
}
keys() {  # keys NAME WINDOW-PATTERN KEYS...: focus the window, strike the keys
  local name=$1 pattern=$2 w; shift 2
  w=$(window_of "$name" "$pattern")
  on "$name" xdotool windowfocus --sync "$w" 2>/dev/null || true
  on "$name" xdotool key --delay 80 "$@"
}
options() {  # options NAME LEVEL MINUTES: F2, the level, Tab, the minutes, Tab, space on OK
  keys "$1" '^Keyrain' F2
  window_of "$1" '^练习选项$' >/dev/null
  keys "$1" '^练习选项$' "$2" Tab ctrl+a "$3" Tab space
  sleep 0.5
}
shot() { on "$1" import -window root "$screens/$2" 2>/dev/null || true; }
# started NAME TITLE-PREFIX COMMAND...: starts it, waits until it is painted whole; sets
# started_pid, first_ms (its first paint) and whole_ms (the window painted whole)
started() {
  local name=$1 title=$2 out; shift 2
  out=$(on "$name" "$first_paint" "$title" 60 "$@") || { echo "no first paint of $*" >&2; exit 1; }
  read -r started_pid first_ms whole_ms <<<"$out"
  pids+=("$started_pid")
}

start_x wine
start_x linux

# The prefix, made once, with Wine's sound through PulseAudio; one wineserver for every run.
if [ ! -f "$prefix/.keyrain-ready" ]; then
  rm -rf "$prefix"
  on wine timeout 240 "${wine[@]}" wineboot -i </dev/null >/dev/null 2>&1
  on wine timeout 60 "${wine[@]}" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d pulse /f </dev/null >/dev/null 2>&1
  timeout 60 "${wineserver[@]}" -w
  touch "$prefix/.keyrain-ready"
fi
on wine "${wineserver[@]}" -p </dev/null >/dev/null 2>&1
wine_processes() {  # the processes of this prefix but for $1: the wineserver, then the rest
  local p server="" rest=()
  for p in /proc/[0-9]*; do
    p=${p#/proc/}
    [ "$p" = "$1" ] && continue
    case $(readlink "/proc/$p/exe" 2>/dev/null) in */wine*) ;; *) continue ;; esac
    { tr '\0' '\n' <"/proc/$p/environ" | grep -qxF "WINEPREFIX=$prefix"; } 2>/dev/null || continue
    if [ "$(cat "/proc/$p/comm" 2>/dev/null)" = wineserver64 ] || [ "$(cat "/proc/$p/comm" 2>/dev/null)" = wineserver ]; then
      server=$p
    else
      rest+=("$p")
    fi
  done
  echo "$server"
  printf '%s\n' "${rest[@]}"
}

# Start-up, in turn, after one warm-up run of each.
declare -a bare_first bare_whole program_first program_whole
for round in $(seq 0 "$rounds"); do
  started wine 'bare window' "${wine[@]}" "$bare"
  [ "$round" -gt 0 ] && bare_first+=("$first_ms") && bare_whole+=("$whole_ms")
  kill -KILL "$started_pid"; gone "$started_pid"
  started wine 'Keyrain' "${wine[@]}" "$program"
  [ "$round" -gt 0 ] && program_first+=("$first_ms") && program_whole+=("$whole_ms")
  [ "$round" -eq 1 ] && shot wine wine-start.png
  kill -KILL "$started_pid"; gone "$started_pid"
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# Wine's service processes are busy whatever runs: their CPU over 10 s with the bare window alone.
started wine 'bare window' "${wine[@]}" "$bare"
mapfile -t others < <(wine_processes "$started_pid")
others=("${others[@]:1}")
others_ticks() { local s=0 p; for p in "${others[@]}"; do s=$((s + $(ticks "$p"))); done; echo $s; }
i0=$(now); i_before=$(others_ticks)
sleep 10
i1=$(now); c_services_bare=$(calc "($(others_ticks) - $i_before) / $hz / ($i1 - $i0) * 100")
kill -KILL "$started_pid"; gone "$started_pid"

# Memory: the bare window and keyrain.exe side by side, 3 s after start-up; then a one-minute
# practice with a letter of the middle row every quarter second.
started wine 'bare window' "${wine[@]}" "$bare"
bare_pid=$started_pid
started wine 'Keyrain' "${wine[@]}" "$program"
memory_pid=$started_pid
sleep 3
rss_bare=$(rss_mb "$bare_pid")
rss_start=$(rss_mb "$memory_pid")
kinds_bare=$(rss_kinds "$bare_pid")
kinds_start=$(rss_kinds "$memory_pid")
kill -KILL "$bare_pid"
keys wine '^Keyrain' ctrl+a
practice_started=$(now)
letters=()
for _ in $(seq 220); do letters+=("$(echo asdfghjkl | cut -c$((RANDOM % 9 + 1)))"); done
on wine xdotool key --delay 250 "${letters[@]}" &
pids+=("$!")
sleep_until "$(calc "$practice_started + 63")"
shot wine wine-results.png
rss_results=$(rss_mb "$memory_pid")
on wine xdotool key Return
sleep 1
rss_dismissed=$(rss_mb "$memory_pid")
kinds_dismissed=$(rss_kinds "$memory_pid")
kill -KILL "$memory_pid"; gone "$memory_pid"

# CPU at level 9: keyrain.exe and the Linux build at once, each on its own X server.
started wine 'Keyrain' "${wine[@]}" "$program"
wine_pid=$started_pid
started linux 'Keyrain' "$linux_program"
linux_pid=$started_pid
options wine 9 2
options linux 9 2
keys wine '^Keyrain' ctrl+a
keys linux '^Keyrain' ctrl+a
sleep_until "$(calc "$(now) + $warm_up")"
mapfile -t others < <(wine_processes "$wine_pid")
server_pid=${others[0]}
others=("${others[@]:1}")
t0=$(now)
b_wine=$(ticks "$wine_pid"); b_server=$(ticks "$server_pid"); b_others=$(others_ticks); b_xwine=$(ticks "$xpid_wine")
b_linux=$(ticks "$linux_pid"); b_xlinux=$(ticks "$xpid_linux")
sleep 5
shot wine wine-level9.png
shot linux linux-level9.png
sleep_until "$(calc "$t0 + $measured")"
t1=$(now)
share() { calc "($1 - $2) / $hz / ($t1 - $t0) * 100"; }
c_wine=$(share "$(ticks "$wine_pid")" "$b_wine")
c_server=$(share "$(ticks "$server_pid")" "$b_server")
c_others=$(share "$(others_ticks)" "$b_others")
c_xwine=$(share "$(ticks "$xpid_wine")" "$b_xwine")
c_linux=$(share "$(ticks "$linux_pid")" "$b_linux")
c_xlinux=$(share "$(ticks "$xpid_linux")" "$b_xlinux")
t_wine=$(calc "$c_wine + $c_server + $c_xwine")
t_linux=$(calc "$c_linux + $c_xlinux")
kill -KILL "$wine_pid" "$linux_pid"; gone "$wine_pid"

# Wine's floor for the rain: the bare window with the rain of bare_win32.cpp, alone on the same
# X server and wineserver, over as many seconds, after 5 s.
# (It never holds still, so it is found by its window, which Wine marks with its process id.)
on wine "${wine[@]}" "$bare" rain </dev/null >/dev/null 2>&1 &
pids+=("$!")
rain_pid=$(on wine xdotool getwindowpid "$(window_of wine '^bare window')")
pids+=("$rain_pid")
sleep 5
r0=$(now)
b_rain=$(ticks "$rain_pid"); b_server=$(ticks "$server_pid"); b_xwine=$(ticks "$xpid_wine")
sleep_until "$(calc "$r0 + $measured")"
r1=$(now)
rain_share() { calc "($1 - $2) / $hz / ($r1 - $r0) * 100"; }
c_rain=$(rain_share "$(ticks "$rain_pid")" "$b_rain")
c_rain_server=$(rain_share "$(ticks "$server_pid")" "$b_server")
c_rain_x=$(rain_share "$(ticks "$xpid_wine")" "$b_xwine")
t_rain=$(calc "$c_rain + $c_rain_server + $c_rain_x")
kill -KILL "$rain_pid"; gone "$rain_pid"

pct() { printf '%.2f %%' "$1"; }
met() { if [ "$(calc "($1) ? 1 : 0")" = 1 ]; then echo met; else echo '**not met**'; fi; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "–" }'; }
echo "Wine $("${wine[@]}" --version 2>/dev/null), a prefix of its own ($prefix), one warm wineserver;"
echo "Xvfb 1024 × 768 × 24 without a window manager, one X server and one PulseAudio server (null sink)"
echo "for Wine and one for the Linux build. Start-up: $rounds fresh processes of each in turn, after one"
echo "warm-up run each, from the fork of wine64 to the first image of the window with more than its"
echo "background colour (first paint) and to its last change before it held still for 0.5 s (painted"
echo "whole: the main window's controls and pictures paint after the window's own first paint)."
echo
echo "| start-up, ms | first paint, median | painted whole, median | painted whole, each run |"
echo "|---|---|---|---|"
echo "| keyrain.exe | $(median "${program_first[@]}") | $(median "${program_whole[@]}") | ${program_whole[*]} |"
echo "| bare Win32 window (800 × 600, a Chinese label) | $(median "${bare_first[@]}") | $(median "${bare_whole[@]}") | ${bare_whole[*]} |"
echo
program_median=$(median "${program_whole[@]}")
bare_median=$(median "${bare_whole[@]}")
echo "Target start-up within 1.2 × the bare window (painted whole): $(met "$program_median <= 1.2 * $bare_median") (ratio $(ratio "$program_median" "$bare_median"));" \
  "first paint: ratio $(ratio "$(median "${program_first[@]}")" "$(median "${bare_first[@]}")")."
echo
echo "| resident memory (VmRSS) | MB | above the bare window | anonymous MB | file-backed MB | shared MB |"
echo "|---|---|---|---|---|---|"
mrow() { echo "| $1 | $2 | $(printf '%+.1f' "$(calc "$2 - $rss_bare")") MB | ${3:-– | – | –} |"; }
mrow "keyrain.exe, 3 s after start-up" "$rss_start" "$kinds_start"
mrow "keyrain.exe, after a one-minute practice with keys struck (results box up)" "$rss_results"
mrow "keyrain.exe, after that, results box dismissed" "$rss_dismissed" "$kinds_dismissed"
mrow "bare Win32 window, 3 s after start-up" "$rss_bare" "$kinds_bare"
echo
largest=$(printf '%s\n' "$rss_start" "$rss_results" "$rss_dismissed" | sort -g | tail -n1)
echo "Target memory within the bare window + 3 MB: $(met "$largest <= $rss_bare + 3") (largest $largest MB, $(printf '%+.1f' "$(calc "$largest - $rss_bare")") MB)."
echo
echo "| CPU over $(printf '%.1f' "$(calc "$t1 - $t0")") s of a practice at level 9, share of one core | process | wineserver | X server | all three |"
echo "|---|---|---|---|---|"
echo "| keyrain.exe under Wine | $(pct "$c_wine") | $(pct "$c_server") | $(pct "$c_xwine") | $(pct "$t_wine") |"
echo "| keyrain, the Linux build (Qt) | $(pct "$c_linux") | – | $(pct "$c_xlinux") | $(pct "$t_linux") |"
echo "| Wine's floor: the bare Win32 window with a rain of four balloons (\`bare_win32.cpp rain\`), the next $(printf '%.1f' "$(calc "$r1 - $r0")") s | $(pct "$c_rain") | $(pct "$c_rain_server") | $(pct "$c_rain_x") | $(pct "$t_rain") |"
echo
echo "Wine's $(( ${#others[@]} )) service processes (services, winedevice, plugplay, explorer, ...), not counted above:"
echo "$(pct "$c_others") over the same seconds, $(pct "$c_services_bare") over 10 s with the bare window alone."
echo
echo "Target level 9 within the Linux build's CPU: $(met "$t_wine <= $t_linux") (ratio $(ratio "$t_wine" "$t_linux") for all; $(ratio "$c_wine" "$c_linux") for the processes alone)."
echo "Wine's floor against the Linux build: ratio $(ratio "$t_rain" "$t_linux") for all, $(ratio "$c_rain" "$c_linux") for the processes alone; keyrain.exe against that floor: $(ratio "$t_wine" "$t_rain") for all, $(ratio "$c_wine" "$c_rain") for the processes alone."
echo "Caveat: the Windows figure measures Wine too: its user32, GDI and winmm run inside the process,"
echo "and the wineserver and the X driver's traffic are counted beside it."
echo
echo "Screenshots: build/bench/screens/wine-start.png, wine-results.png, wine-level9.png, linux-level9.png."
