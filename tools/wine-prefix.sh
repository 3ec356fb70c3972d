#!/bin/sh
# Makes the Wine prefix PREFIX ready for the tests and its server warm:
#   tools/wine-prefix.sh PREFIX
# The first call creates the prefix (wineboot: seconds, or a minute on a busy machine); tools/test.sh
# starts it in the background while the code compiles, and wine-run.sh calls it before every
# program, so a call made meanwhile waits on the lock. A server that this call starts gets
# Wine's helper processes from a program run here with no output: started by a test's program
# instead, they would hold that test's output open until the server exits.
set -e
export WINEPREFIX="$1"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32
mkdir -p "$WINEPREFIX"
(
  flock 9  # what is started here must not inherit the lock: 9>&-
  # One server for the whole test run: Wine's own exits three seconds after its last program,
  # and a program that starts in that moment cannot connect ("recvmsg: Connection reset by
  # peer"). It answers 2 when a server is already running.
  status=0
  wineserver -p30 </dev/null >/dev/null 2>&1 9>&- || status=$?
  if [ $status != 0 ] && [ $status != 2 ]; then
    echo "wine-prefix.sh: wineserver does not start for $WINEPREFIX (status $status)" >&2
    exit 1
  fi
  if [ ! -f "$WINEPREFIX/.pixlet-ready" ]; then
    if ! wineboot -i </dev/null >/dev/null 2>&1 9>&-; then
      echo "wine-prefix.sh: wineboot could not create the prefix $WINEPREFIX" >&2
      exit 1
    fi
    touch "$WINEPREFIX/.pixlet-ready"
  elif [ $status = 0 ]; then
    wine cmd /c exit </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>"$WINEPREFIX.lock"
