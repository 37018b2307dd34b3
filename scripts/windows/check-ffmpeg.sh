#!/usr/bin/env bash
# Runs PREFIX/tools/ffmpeg.exe and ffprobe.exe under Wine through the kinds of command lines
# Vantrel gives them (encode, probe, scene scan, cut, join, preview), checking their exit codes:
# a component left out of the build shows up only as such a run failing. Programs built with
# build-ffmpeg.sh --native (PREFIX/tools/ffmpeg) run directly.
#
#   check-ffmpeg.sh PREFIX
# Not -e: every check runs, and all failures are listed.
set -uo pipefail

[[ $# -eq 1 && -n $1 ]] || {
  echo "usage: $0 PREFIX" >&2
  exit 2
}
tools=$(cd -- "$1/tools" && pwd) || exit 2
repo=$(cd -- "$(dirname -- "$0")/../.." && pwd)
runner=()
suffix=""
if [[ -f $tools/ffmpeg.exe ]]; then
  wine=$(command -v wine64 || command -v /usr/lib/wine/wine64 || command -v wine) || {
    echo "$0: Wine is not installed" >&2
    exit 2
  }
  runner=("$wine")
  suffix=.exe
fi

tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
export WINEPREFIX="$tmp/wineprefix" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no installers for .NET and HTML offered
mkdir -p "$tmp/media" && cd "$tmp/media" || exit 2 # Wine maps it to a drive; the programs get relative names only

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs a tool; its output goes to NAME.out and NAME.err; returns its exit code.
run() {
  local name=$1 tool=$2
  shift 2
  "${runner[@]}" "$tools/$tool$suffix" "$@" >"$name.out" 2>"$name.err"
}

# Expects a run to succeed.
ok() {
  local name=$1 code=0
  run "$@" || code=$?
  if ((code != 0)); then
    fail "$name exited with $code: $(tail -n 3 "$name.err")"
    return 1
  fi
}

duration() {
  run duration ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" && cat duration.out
}

if ((${#runner[@]} > 0)) && ! "$wine" wineboot --init >/dev/null 2>&1; then
  echo "$0: Wine could not set up $WINEPREFIX" >&2
  exit 2
fi

# A test clip as the tests make them: a still screen, then movement, with sound.
ok encode ffmpeg -hide_banner -nostats -y -progress pipe:1 \
  -f lavfi -i color=c=0x3050a0:s=320x240:r=30:d=4 -f lavfi -i testsrc2=s=320x240:r=30:d=4 \
  -f lavfi -i sine=f=440:sample_rate=48000:d=8 \
  -filter_complex '[0:v][1:v]concat=n=2:v=1:a=0[v]' -map '[v]' -map 2:a \
  -c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p -c:a aac -b:a 128k clip.ts
grep -q '^progress=end' encode.out || fail "encode: no progress=end on stdout"
ok remux ffmpeg -hide_banner -y -i clip.ts -c copy clip.mp4

if ok probe ffprobe -v error -of json -show_streams -show_format clip.mp4; then
  for want in '"codec_name": "h264"' '"codec_name": "aac"' '"format_name": "mov,mp4'; do
    grep -qF "$want" probe.out || fail "probe: no $want in $(tr -d '\n' <probe.out | head -c 300)"
  done
fi

# The scene scan: the still screen gives way to movement at 4 s.
if ok scan ffmpeg -hide_banner -nostats -i clip.mp4 -an \
  -vf "fps=1,scale=320:-1,showinfo@position,select='eq(n,0)+gt(scene,0.3)',showinfo" \
  -c:v mjpeg -f null -; then
  grep 'Parsed_showinfo' scan.err | grep -q 'pts_time:4 ' || fail "scan: no scene change at 4 s"
fi

# Its keyframes alone (one a second), each scored against the one before: the one at 4 s
# differs.
if ok keyframes ffmpeg -hide_banner -nostats -discard nokey -skip_frame nokey -i clip.mp4 -an \
  -vf "scale=320:-1:flags=area,format=gray,split[a][b];[a][b]interleave,select='not(mod(n,2))*gte(scene,0)',metadata=print:key=lavfi.scene_score" \
  -f null -; then
  tr -d '\r' <keyframes.err | grep -A1 'pts_time:4\.0' | grep -q 'lavfi.scene_score=0\.[2-9]' ||
    fail "keyframes: no keyframe at 4 s scored as changed"
fi
# Every frame of a stretch, on the clip's own clock.
if ok stretch ffmpeg -hide_banner -nostats -copyts -start_at_zero -ss 1.5 -t 4 -i clip.mp4 -an \
  -vf "fps=1,scale=320:-1,showinfo@position,select='eq(n,0)+gt(scene,0.3)',showinfo" \
  -c:v mjpeg -f null -; then
  grep 'Parsed_showinfo' stretch.err | grep -q 'pts_time:4 ' || fail "stretch: no scene change at 4 s"
fi

# The remuxed clip's video starts 0.021 s late; Vantrel seeks that much past the cut, so that
# the copy starts at the keyframe at 4 s.
ok trim ffmpeg -hide_banner -nostats -y -ss 4.03 -i clip.mp4 -c copy -avoid_negative_ts make_zero \
  trimmed.mp4
# The time scale is the clip's, as Vantrel copies it from the VOD: a join needs equal ones.
ok intro ffmpeg -hide_banner -nostats -y -i clip.ts -vf scale=320:240 -r 30 -c:v libx264 \
  -preset ultrafast -profile:v high -pix_fmt yuv420p -c:a aac -b:a 160k -ar 48000 -ac 2 \
  -video_track_timescale 90000 intro.mp4
printf "file 'intro.mp4'\nfile 'trimmed.mp4'\n" >concat.txt
if ok concat ffmpeg -hide_banner -nostats -y -f concat -safe 0 -i concat.txt -c copy joined.mp4; then
  joined=$(duration joined.mp4) || joined=0
  # 8 s of intro and 4 s cut from the clip, give or take a frame or an audio packet.
  awk -v d="$joined" 'BEGIN { exit !(d > 11.9 && d < 12.2) }' ||
    fail "concat: joined clip lasts $joined s, not 12 s"
fi

ok preview ffmpeg -hide_banner -nostats -y -ss 5.00 -i clip.mp4 -frames:v 1 -q:v 3 preview.jpg
[[ -s preview.jpg ]] || fail "preview: no picture written"
# An HEVC download is refused by its probed codec: ffprobe must read it.
cp -- "$repo/tests/media/hevc.mp4" hevc.mp4
if ok hevc ffprobe -v error -select_streams v -show_entries stream=codec_name -of csv=p=0 hevc.mp4; then
  codec=$(head -n 1 hevc.out | tr -d '\r') # a Windows program ends its lines with CR LF
  [[ $codec == hevc ]] || fail "hevc: probed as $codec"
fi

# A missing input must fail with a non-zero exit code, which is what Vantrel sees of it.
if run missing-ffmpeg ffmpeg -hide_banner -i missing.mp4 -f null -; then
  fail "ffmpeg exited with 0 on a missing input"
fi
if run missing-ffprobe ffprobe -v error -of json -show_format missing.mp4; then
  fail "ffprobe exited with 0 on a missing input"
fi

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "$tools/ffmpeg$suffix and ffprobe$suffix passed every check"
