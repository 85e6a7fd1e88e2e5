#!/usr/bin/env bash
# Pictures of the journal window's charts for docs/journal.md, in both
# languages: a local journal of ten days of generated runs (every outcome,
# a few run codes), the window opened with Ctrl+J under Xvfb.
#   scripts/journal-charts-screenshots.sh   writes docs/images/journal-charts-{en,pl}.png
# Run it again whenever the charts change; never drawn by hand. Needs Xvfb,
# ImageMagick's import, xwininfo and libXtst (the key press is sent through
# the XTEST extension from Python's ctypes).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VARDEL_BUILD_DIR:-$here/build}"
out="$here/docs/images"

if [ ! -x "$build/src/vardel" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j2 --target vardel
fi

work=/tmp/vardel-journal-charts-screenshots
rm -rf "$work"
mkdir -p "$work" "$out"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# A journal as the first schema version wrote it; the window brings it up to
# date when it opens it.
journal() {  # data-folder
  mkdir -p "$1/Telmar/Vardel"
  python3 - "$1/Telmar/Vardel/journal.sqlite" <<'PY'
import datetime, random, sqlite3, sys, uuid
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE schema_version (version INTEGER NOT NULL)")
db.execute("INSERT INTO schema_version VALUES (1)")
db.execute("""CREATE TABLE runs (id TEXT PRIMARY KEY NOT NULL, station TEXT NOT NULL, "user" TEXT,
  program TEXT NOT NULL, version TEXT, started TEXT NOT NULL, ended TEXT NOT NULL, transport TEXT,
  target TEXT, device TEXT, image_path TEXT, image_size INTEGER, image_sha256 TEXT, type_label TEXT,
  type_code TEXT, override INTEGER NOT NULL, outcome TEXT NOT NULL, code INTEGER, stage TEXT,
  bytes_acknowledged INTEGER, attempt INTEGER NOT NULL, log TEXT)""")
# The column of released images: 2.10 released, 2.09 withdrawn, a test build never released.
db.execute("""CREATE TABLE released_images (sha256 TEXT NOT NULL, size INTEGER NOT NULL, type_code TEXT NOT NULL,
  type_label TEXT, note TEXT, released_by TEXT NOT NULL, released_at TEXT NOT NULL, withdrawn_by TEXT,
  withdrawn_at TEXT)""")
images = [("/fw/display-VQN1-2.10.BIN", "ab" * 32), ("/fw/display-VQN1-2.09.BIN", "cd" * 32),
          ("/fw/display-VQN1-2.11-test.BIN", "ef" * 32)]
db.execute("INSERT INTO released_images VALUES (?,?,?,?,?,?,?,?,?)",
           ("ab" * 32, 24576, "5651", "VQN1", "ECO-17", "qa", "2024-05-01T08:00:00.000Z", None, None))
db.execute("INSERT INTO released_images VALUES (?,?,?,?,?,?,?,?,?)",
           ("cd" * 32, 24576, "5651", "VQN1", "", "qa", "2024-03-01T08:00:00.000Z", "qa", "2024-05-01T08:00:00.000Z"))
random.seed(28)
now = datetime.datetime.now(datetime.timezone.utc).replace(minute=0, second=0, microsecond=0)
stamp = lambda t: t.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (t.microsecond // 1000)
for day in range(10):
    for _ in range(random.randint(25, 60)):
        began = now - datetime.timedelta(days=day, minutes=random.randint(0, 16 * 60))
        worse = 0.25 if day == 3 else 0.08
        r = random.random()
        outcome, code = ("succeeded", 0)
        if r < worse:
            outcome, code = "failed", random.choice([9, 9, 9, 12, 101, 4])
        elif r < worse + 0.03:
            outcome, code = "no-echo-reply", None
        elif r < worse + 0.06:
            outcome, code = "stopped", 50
        ended = began + datetime.timedelta(milliseconds=random.randint(6000, 15000))
        path, sha = images[0 if random.random() < 0.8 else random.choice([1, 2])]
        db.execute("INSERT INTO runs VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                   (str(uuid.uuid4()), "line-3", "op", "vardel", "1.0", stamp(began), stamp(ended), "lan",
                    "192.168.10.%d:2101" % random.randint(20, 23), None, path, 24576,
                    sha, "VQN1", "5651", 0, outcome, code, "done", 24576,
                    2 if random.random() < 0.1 else 1, "log"))
db.commit()
PY
}

# Gives the window the keyboard and presses Ctrl+J (XTEST).
ctrl_j() {  # window x y
  DISPLAY=$display python3 - "$@" <<'PY'
import ctypes, sys, time
x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
d = ctypes.c_void_p(x11.XOpenDisplay(None))
if not d.value:
    sys.exit("cannot open the display")
x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeMotionEvent(d, -1, int(sys.argv[2]), int(sys.argv[3]), 0)
x11.XSetInputFocus(d, int(sys.argv[1], 16), 2, 0)
x11.XFlush(d)
time.sleep(0.3)
ctrl = x11.XKeysymToKeycode(d, 0xffe3)
j = x11.XKeysymToKeycode(d, ord("j"))
for code, down in ((ctrl, 1), (j, 1), (j, 0), (ctrl, 0)):
    xtst.XTestFakeKeyEvent(d, code, down, 0)
    x11.XFlush(d)
    time.sleep(0.05)
x11.XCloseDisplay(d)
PY
}

window_id() {  # title
  DISPLAY=$display xwininfo -root -tree | awk -v t="\"$1" 'index($0, t) {print $1; exit}'
}

wait_window() {  # title
  local id=""
  for _ in $(seq 100); do
    id=$(window_id "$1")
    [ -n "$id" ] && break
    sleep 0.2
  done
  [ -n "$id" ] || { echo "no window \"$1\"" >&2; exit 1; }
  echo "$id"
}

display=:97
Xvfb "$display" -screen 0 1280x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
sleep 1

for lang in en pl; do
  case $lang in
    en) locale=en_GB.UTF-8 title='Run journal' ;;
    pl) locale=pl_PL.UTF-8 title='Dziennik programowania' ;;
  esac
  journal "$work/data-$lang"
  mkdir -p "$work/config-$lang"
  DISPLAY=$display XDG_CONFIG_HOME="$work/config-$lang" XDG_DATA_HOME="$work/data-$lang" \
    LANG=$locale LC_ALL=$locale "$build/src/vardel" >"$work/vardel-$lang.log" 2>&1 &
  vardel=$!
  pids+=($vardel)
  main=$(wait_window 'Telmar Vardel')
  sleep 1
  geometry=$(DISPLAY=$display xwininfo -id "$main" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x+40, y+40}')
  # shellcheck disable=SC2086
  ctrl_j "$main" $geometry
  journal_window=$(wait_window "$title")
  sleep 2
  DISPLAY=$display import -window "$journal_window" "$out/journal-charts-$lang.png"
  echo "== wrote docs/images/journal-charts-$lang.png"
  kill -TERM "$vardel"
  wait "$vardel" 2>/dev/null || true
done
