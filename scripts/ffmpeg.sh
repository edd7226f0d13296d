# FFmpeg for the Windows build: Debian's source, cross-built with only the audio demuxers and
# decoders that imports accept, under the LGPL. Built once into the cache folder. Sourced by ./dev.

FFMPEG_WINDOWS_PREFIX="$CACHE_FOLDER/ffmpeg-windows"

need_windows_ffmpeg() {
    [[ ! -e $FFMPEG_WINDOWS_PREFIX/ready ]] || return 0
    # Two checkouts built at once would fetch and build in the same folder: the second waits.
    mkdir -p "$CACHE_FOLDER"
    local lock status=0
    exec {lock}>"$CACHE_FOLDER/ffmpeg-windows.lock"
    flock "$lock"
    [[ -e $FFMPEG_WINDOWS_PREFIX/ready ]] || build_windows_ffmpeg || status=$?
    exec {lock}>&-
    return "$status"
}

build_windows_ffmpeg() {
    need_packages dpkg-dev xz-utils make

    local work="$CACHE_FOLDER/ffmpeg-source"
    rm -rf "$work"
    mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/apt/sources"
    # Debian's own package sources, read for source packages instead of binary ones.
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
        >"$work/apt/sources/debian.sources"
    local apt=(apt-get -qq -o "Dir::Etc::SourceParts=$work/apt/sources"
        -o "Dir::Etc::SourceList=/dev/null" -o "Dir::State::Lists=$work/apt/lists"
        -o "Dir::Cache=$work/apt/cache")

    say "fetching FFmpeg's source"
    "${apt[@]}" update
    local version fetched=
    for version in $(apt-cache -o "Dir::Etc::SourceParts=$work/apt/sources" \
        -o "Dir::Etc::SourceList=/dev/null" -o "Dir::State::Lists=$work/apt/lists" \
        -o "Dir::Cache=$work/apt/cache" showsrc ffmpeg | sed -n 's/^Version: //p' | sort -rV); do
        if (cd "$work" && "${apt[@]}" source "ffmpeg=$version" >/dev/null 2>&1); then
            fetched=$version
            break
        fi
    done
    [[ -n $fetched ]] || { say "cannot fetch FFmpeg's source"; return 1; }

    say "cross-building FFmpeg $fetched for Windows (about a minute)"
    local source
    source=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'ffmpeg-[0-9]*' | head -1)
    (
        set -e
        cd "$source"
        ./configure --prefix="$FFMPEG_WINDOWS_PREFIX" --target-os=mingw32 --arch=x86_64 \
            --cross-prefix=x86_64-w64-mingw32- --cc=x86_64-w64-mingw32-gcc-posix \
            --disable-everything --disable-autodetect --disable-programs --disable-doc \
            --disable-network --disable-debug --disable-x86asm --disable-avdevice \
            --disable-avfilter --disable-swscale --disable-postproc \
            --enable-demuxer=wav,aiff,caf,flac,mp3,aac,mov,ogg,matroska \
            --enable-decoder='pcm_*,adpcm_ms,adpcm_ima_wav,adpcm_ima_qt,flac,mp1float,mp2float,mp3float,aac,alac,vorbis,opus' \
            --enable-parser=aac,flac,mpegaudio,opus,vorbis >/dev/null
        make -j"$(nproc)" >/dev/null
        make install >/dev/null
    ) || { say "cannot build FFmpeg for Windows"; return 1; }
    cp "$source/COPYING.LGPLv2.1" "$FFMPEG_WINDOWS_PREFIX/COPYING.LGPLv2.1"
    echo "$fetched" >"$FFMPEG_WINDOWS_PREFIX/version"
    touch "$FFMPEG_WINDOWS_PREFIX/ready"
    rm -rf "$work"
}
