#!/bin/sh
# PHONE_ADB in the real-adb mode of the browser tests: Google's adb client (version 29) for
# everything, except the two commands it does not have, `pair` and `mdns`, which go to the
# simulated phone's own command (CALVORINTH_SIM_ADB).
skip=0
for arg in "$@"; do
  if [ "$skip" = 1 ]; then skip=0; continue; fi
  case "$arg" in
    -s|-t|-H|-P|-L) skip=1 ;;
    -*) ;;
    pair|mdns) exec "$CALVORINTH_SIM_ADB" "$@" ;;
    *) break ;;
  esac
done
exec adb "$@"
