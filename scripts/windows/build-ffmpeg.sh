#!/usr/bin/env bash
# Builds ffmpeg.exe and ffprobe.exe for Windows from Debian's ffmpeg and x264 sources, statically
# linked and cut down to the parts Vantrel and its tests use, into PREFIX/tools.
#
#   build-ffmpeg.sh [--native] WORKDIR PREFIX
#
# --native builds the same programs for this Linux machine instead (PREFIX/tools/ffmpeg and
# ffprobe): put first on PATH, they run the test suite, which shows that no component is missing.
set -euo pipefail

usage() {
  echo "usage: $0 [--native] WORKDIR PREFIX" >&2
  exit 2
}

native=0
if [[ ${1:-} == --native ]]; then
  native=1
  shift
fi
[[ $# -eq 2 && -n $1 && -n $2 ]] || usage
mkdir -p -- "$1" "$2/tools"
work=$(cd -- "$1" && pwd)
prefix=$(cd -- "$2" && pwd)
# Both configure scripts break on such paths, and late; say so now.
if [[ $work =~ [[:space:]] ]]; then
  echo "$0: WORKDIR must not contain white space: $work" >&2
  exit 2
fi

jobs=${VANTREL_JOBS:-$(nproc)}

# The components, by what uses them. A missing one shows only as a failed run of a command line,
# so every ffmpeg/ffprobe command line of the application and its tests is covered here.
# shellcheck disable=SC2054 # the commas separate components within one option
components=(
  # Inputs: downloads (mp4 … ts), intros, concat lists, lavfi test clips.
  --enable-protocol=file,pipe,concat
  --enable-demuxer=mov,matroska,flv,mpegts,concat,wav,mp3,aac
  --enable-demuxer=image2 # the preview JPEG is probed for its size
  --enable-indev=lavfi
  # Downloads are H.264 and AAC; an intro may come from a phone (HEVC) or with MP3 or PCM sound.
  --enable-decoder=h264,hevc,mjpeg,rawvideo,wrapped_avframe,aac,mp3float
  --enable-decoder=pcm_u8,pcm_s16le,pcm_s24le,pcm_s32le,pcm_f32le,pcm_f64le
  --enable-parser=h264,hevc,mjpeg,aac,mpegaudio
  # The mp4 and ts muxers convert between ADTS/Annex B and their own framing on a stream copy.
  --enable-bsf=aac_adtstoasc,h264_mp4toannexb,hevc_mp4toannexb,extract_extradata
  # Outputs: the intro and test clips, scene scans and beat checks into null, the preview JPEG.
  --enable-encoder=libx264,aac,mjpeg,wrapped_avframe,pcm_s16le
  --enable-muxer=mp4,mov,mpegts,image2,null
  # Scene scan (its keyframe stage too), intro scaling, test clips, and the ones ffmpeg inserts
  # itself (format conversion, -ss/-t, rotated phone videos).
  --enable-filter=fps,scale,select,showinfo,concat,drawbox,silencedetect
  --enable-filter=split,interleave,metadata
  --enable-filter=color,testsrc2,sine,aevalsrc,overlay,xfade
  --enable-filter=null,anull,format,aformat,aresample,trim,atrim,setpts,asetpts
  --enable-filter=transpose,hflip,vflip,rotate
)

fetchSources() {
  # apt checks every file against the signed archive index before unpacking it.
  (cd "$work" && apt-get source -qq ffmpeg x264)
}

# The one unpacked source tree of a package; two would mean a stale one is lying around.
sourceDir() {
  local dirs=("$work"/"$1"-[0-9]*/)
  if [[ ${#dirs[@]} -ne 1 || ! -d ${dirs[0]} ]]; then
    echo "$0: expected one unpacked $1 source in $work, found: ${dirs[*]}" >&2
    return 1
  fi
  echo "${dirs[0]%/}"
}

buildX264() {
  local src=$1 build=$2 stage=$3
  local host=() cc=gcc
  if ((native == 0)); then
    host=(--host=x86_64-w64-mingw32 --cross-prefix=x86_64-w64-mingw32-)
    cc=x86_64-w64-mingw32-gcc-posix
  fi
  rm -rf -- "$build"
  mkdir -p -- "$build"
  # Only the 8-bit library: every encode writes yuv420p.
  (cd "$build" && CC=$cc "$src/configure" "${host[@]}" --prefix="$stage" --enable-static --enable-pic \
    --disable-cli --disable-opencl --bit-depth=8 &&
    make -j"$jobs" && make install-lib-static)
}

buildFfmpeg() {
  local src=$1 build=$2 stage=$3
  local target=(--enable-pthreads)
  local ldflags=""
  if ((native == 0)); then
    # -static also takes libgcc, libstdc++ and winpthread in, so no DLL of the toolchain is needed.
    target=(--enable-cross-compile --target-os=mingw32 --arch=x86_64
      --cross-prefix=x86_64-w64-mingw32- --cc=x86_64-w64-mingw32-gcc-posix
      --cxx=x86_64-w64-mingw32-g++-posix --enable-w32threads)
    ldflags="-static"
  fi
  rm -rf -- "$build"
  mkdir -p -- "$build"
  local log="$build/configure.out"
  (cd "$build" && PKG_CONFIG_LIBDIR="$stage/lib/pkgconfig" PKG_CONFIG_PATH="" \
    "$src/configure" "${target[@]}" --pkg-config=pkg-config --pkg-config-flags=--static \
    --extra-cflags="-I$stage/include" --extra-ldflags="-L$stage/lib $ldflags" \
    --disable-everything --disable-autodetect --disable-doc --disable-debug --disable-network \
    --disable-ffplay --disable-postproc --enable-gpl --enable-libx264 \
    "${components[@]}") | tee "$log"
  # A misspelt component is only a warning to configure, and then silently absent.
  if grep -q "did not match anything" "$log"; then
    echo "$0: configure does not know some of the components above" >&2
    return 1
  fi
  (cd "$build" && make -j"$jobs")
}

# The Windows programs may load only DLLs that every Windows has.
checkImports() {
  local exe=$1 dll imports
  imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
  if [[ -z $imports ]]; then
    echo "$0: no imports found in $exe; is it a Windows program?" >&2
    return 1
  fi
  while read -r dll; do
    case "${dll,,}" in
      kernel32.dll | ntdll.dll | user32.dll | gdi32.dll | advapi32.dll | bcrypt.dll | shell32.dll | \
        ole32.dll | psapi.dll | msvcrt.dll | ws2_32.dll | api-ms-win-*.dll) ;;
      *)
        echo "$0: $exe imports $dll, not one of the Windows system DLLs allowed here" >&2
        return 1
        ;;
    esac
  done <<<"$imports"
}

main() {
  fetchSources
  local ffmpegSrc x264Src kind=windows suffix=.exe
  ffmpegSrc=$(sourceDir ffmpeg)
  x264Src=$(sourceDir x264)
  if ((native == 1)); then
    kind=linux
    suffix=""
  fi
  local stage="$work/stage-$kind"
  rm -rf -- "$stage"
  local start=$SECONDS
  buildX264 "$x264Src" "$work/build-x264-$kind" "$stage"
  echo "x264 built in $((SECONDS - start)) s"
  start=$SECONDS
  buildFfmpeg "$ffmpegSrc" "$work/build-ffmpeg-$kind" "$stage"
  echo "ffmpeg built in $((SECONDS - start)) s"
  local prog
  for prog in ffmpeg ffprobe; do
    if ((native == 0)); then
      checkImports "$work/build-ffmpeg-$kind/$prog$suffix"
    fi
    install -m 0755 -- "$work/build-ffmpeg-$kind/$prog$suffix" "$prefix/tools/$prog$suffix"
  done
}

main
