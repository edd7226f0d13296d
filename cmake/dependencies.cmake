# The libraries that the project builds on, as interface targets that are named alike on both systems.

find_package(Threads REQUIRED)

add_library(norva_system_libraries INTERFACE)
add_library(norva_ffmpeg INTERFACE)
add_library(norva_json INTERFACE)
add_library(norva_boost INTERFACE)
target_compile_definitions(norva_boost INTERFACE BOOST_ALL_NO_LIB BOOST_URL_NO_LIB)

if(WIN32)
    # The host's include folder would break MinGW, so its header-only libraries are linked apart.
    set(portable_headers ${PROJECT_BINARY_DIR}/portable-headers)
    file(MAKE_DIRECTORY ${portable_headers})
    foreach(library boost nlohmann)
        file(CREATE_LINK /usr/include/${library} ${portable_headers}/${library} SYMBOLIC)
    endforeach()
    target_include_directories(norva_json SYSTEM INTERFACE ${portable_headers})
    target_include_directories(norva_boost SYSTEM INTERFACE ${portable_headers})
    target_link_libraries(norva_boost INTERFACE ws2_32 mswsock)

    target_link_libraries(norva_system_libraries INTERFACE bcrypt ntdll ole32 shell32 uuid winhttp winmm)

    # FFmpeg cross-built with the audio demuxers and decoders alone (./dev builds it).
    set(ffmpeg_prefix "$ENV{NORVA_FFMPEG_PREFIX}")
    if(NOT ffmpeg_prefix)
        set(cache_folder "$ENV{XDG_CACHE_HOME}")
        if(NOT cache_folder)
            set(cache_folder "$ENV{HOME}/.cache")
        endif()
        set(ffmpeg_prefix "${cache_folder}/norva-dev/ffmpeg-windows")
    endif()
    set(NORVA_FFMPEG_PREFIX "${ffmpeg_prefix}" CACHE PATH "FFmpeg built for Windows")
    if(NOT EXISTS ${NORVA_FFMPEG_PREFIX}/lib/libavformat.a)
        message(FATAL_ERROR "no FFmpeg for Windows in '${NORVA_FFMPEG_PREFIX}': build with ./dev")
    endif()
    target_include_directories(norva_ffmpeg SYSTEM INTERFACE ${NORVA_FFMPEG_PREFIX}/include)
    foreach(library avformat avcodec swresample avutil)
        target_link_libraries(norva_ffmpeg INTERFACE ${NORVA_FFMPEG_PREFIX}/lib/lib${library}.a)
    endforeach()
    target_link_libraries(norva_ffmpeg INTERFACE bcrypt ole32)

    set(BUILD_GMOCK OFF CACHE BOOL "")
    set(INSTALL_GTEST OFF CACHE BOOL "")
    enable_language(C)
    add_subdirectory(/usr/src/googletest googletest EXCLUDE_FROM_ALL SYSTEM)
    target_compile_options(gtest PRIVATE -O0 -w)
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(SYSTEM REQUIRED IMPORTED_TARGET libpulse rtmidi jack alsa libcurl)
    target_link_libraries(norva_system_libraries INTERFACE PkgConfig::SYSTEM)

    pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
    target_link_libraries(norva_ffmpeg INTERFACE PkgConfig::FFMPEG)

    find_package(GTest REQUIRED)
endif()
