#!/bin/sh
# The demo, end to end on the simulated interface: what the library says of itself, both
# inputs read, a relay switched and read back, a short recording to CSV with its SVG plot,
# one read traced as a logic analyser sees the lines (a VCD file, decoded by sigrok-cli and
# drawn as a timing diagram), then the port traffic behind the start-up, a read and a switch,
# and tixor serve answering SCPI queries over its Unix socket and the tool's commands through it,
# with the address of its web page.
#
# Usage: demo/demo.sh BUILD_DIR   (the files go to BUILD_DIR/demo-output, or TIXOR_DEMO_OUTPUT)
set -eu
build=${1:-build}
output=${TIXOR_DEMO_OUTPUT:-$build/demo-output}
mkdir -p "$output"
# The simulated port holds 0x4C at power-on, as a printer port might.
export TIXOR_SIM_DATA=0x4C

# The tool under the name a user types.
tixor() { "$build/tools/tixor" "$@"; }

# Each command is shown before it runs, in bold on a terminal.
if [ -t 1 ]; then bold='\033[1m' plain='\033[0m'; else bold='' plain=''; fi
show() { printf "\n${bold}\$ %s${plain}\n" "$*"; }
run() {
  show "$@"
  "$@"
}

run tixor --sim info
run tixor --sim --ch0 300 --ch1 871 read
run tixor --sim relay 2 on
run tixor --sim --ch0 sine:2:2.5:2 --ch1 square:1:4:1.5 record --duration 3 --interval 0.05 \
  -o "$output/recording.csv" --plot "$output/recording.svg"
export TIXOR_SIM_TIME=0  # the simulated clock set: the trace is the same on every run
run tixor --sim --ch0 682 --ch1 300 --vcd "$output/read.vcd" read 0
unset TIXOR_SIM_TIME
run sigrok-cli -I vcd:skip=2 -i "$output/read.vcd" -A spi=miso-data:mosi-data \
  -P spi:clk=D7_clock:cs=D6_select_n:miso=S6_ch0_data:mosi=S7_ch1_data_n:cpol=0:cpha=0:wordsize=10
run "$(dirname "$0")/../sim/vcdtiming.py" "$output/read.vcd" "$output/read.svg"
run "$build/demo/tixor-demo" "$build"

# The service, on a socket of the demo's own and free TCP ports (SCPI and the web page),
# queried with socat.
set -- --sim --ch0 sine:2:2.5:4 --ch1 871 serve --socket "$output/tixor.sock" --listen 127.0.0.1:0 --http 127.0.0.1:0
show tixor "$@" "&"
rm -f "$output/serve.ready"
# The program itself, not the shell function, in the background: $! is then the service.
"$build/tools/tixor" "$@" --ready-fd 3 3>"$output/serve.ready" 2>"$output/serve.log" &
serve=$!
# However the script ends from here on (a command that fails, Ctrl-C), the service ends with it.
trap 'kill -TERM $serve 2>/dev/null; wait $serve' EXIT
trap 'exit 130' INT TERM
tries=0
until grep -q '^ready$' "$output/serve.ready" 2>/dev/null; do
  tries=$((tries + 1)); [ $tries -le 100 ] || { cat "$output/serve.log"; exit 1; }; sleep 0.1
done
ask() {
  show "echo '$1' | socat - UNIX-CONNECT:$output/tixor.sock"
  printf '%s\n' "$1" | socat -t 2 - "UNIX-CONNECT:$output/tixor.sock"
}
for message in '*IDN?' 'MEAS:VOLT? (@0,1)' 'ROUT:CLOS (@1);ROUT:CLOS? (@0:3)' \
  'CONF:VOLT (@0);:TRIG:SOUR TIM;TIM 0.25;COUN 4;:READ?' 'MEAS:VOLT? (@5);SYST:ERR?'; do
  ask "$message"
done
# The tool's own commands find the service on its socket and go through it: relay 1, which
# the queries above closed, stays on.
export TIXOR_SOCKET="$output/tixor.sock"
run tixor relay 2 on
run tixor relays
run tixor read
unset TIXOR_SOCKET
# The web page of the same service: its address, and its first line over HTTP.
page=$(sed -n 's/^http //p' "$output/serve.ready")
show "printf 'GET / HTTP/1.0\\r\\nHost: $page\\r\\n\\r\\n' | socat - TCP:$page | head -n 1"
printf 'GET / HTTP/1.0\r\nHost: %s\r\n\r\n' "$page" | socat -t 2 - "TCP:$page" | head -n 1
printf '\nThe web page: %s\n' "http://$page/"
if [ -t 0 ] && [ -t 1 ]; then
  printf 'Open it in a browser on this machine; press Enter to stop the service. '
  read -r _
fi
trap - EXIT INT TERM
kill -TERM $serve
wait $serve

printf '\nThe recording: %s\n          plot: %s\n     VCD trace: %s\n       diagram: %s\n' "$(realpath "$output/recording.csv")" \
  "$(realpath "$output/recording.svg")" "$(realpath "$output/read.vcd")" "$(realpath "$output/read.svg")"
