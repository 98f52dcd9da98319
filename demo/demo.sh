#!/bin/sh
# The demo, end to end on the simulated interface: what the library says of itself, both
# inputs read, a relay switched and read back, a short recording to CSV with its SVG plot,
# then the port traffic behind the start-up, a read and a switch.
#
# Usage: demo/demo.sh BUILD_DIR
set -eu
build=${1:-build}
output="$build/demo-output"
mkdir -p "$output"
# The simulated port holds 0x4C at power-on, as a printer port might.
export TIXOR_SIM_DATA=0x4C

# The tool under the name a user types.
tixor() { "$build/tools/tixor" "$@"; }

# Each command is shown before it runs, in bold on a terminal.
if [ -t 1 ]; then bold='\033[1m' plain='\033[0m'; else bold='' plain=''; fi
run() {
  printf "\n${bold}\$ %s${plain}\n" "$*"
  "$@"
}

run tixor --sim info
run tixor --sim --ch0 300 --ch1 871 read
run tixor --sim relay 2 on
run tixor --sim --ch0 sine:2:2.5:2 --ch1 square:1:4:1.5 record --duration 3 --interval 0.05 \
  -o "$output/recording.csv" --plot "$output/recording.svg"
run "$build/demo/tixor-demo" "$build"

printf '\nThe recording: %s\n          plot: %s\n' "$(realpath "$output/recording.csv")" "$(realpath "$output/recording.svg")"
