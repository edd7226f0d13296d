# Compiler and linker settings that every target shares.

set(NORVA_SANITIZERS "" CACHE STRING "Value of -fsanitize; empty for the optimised build")

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

find_program(CCACHE ccache)
if(CCACHE)
    set(CMAKE_CXX_COMPILER_LAUNCHER
        ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${CCACHE})
endif()

add_compile_options(-Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wno-missing-field-initializers
                    -Werror)
# GCC 12 takes the frames of Asio's coroutines, which bring their own operator delete, for a
# mismatched allocation.
add_compile_options(-Wno-mismatched-new-delete)

# Without contraction a song renders to the same samples on every processor.
add_compile_options(-ffp-contract=off -fno-math-errno -g1)

if(NORVA_SANITIZERS)
    add_compile_options(-O1 -fsanitize=${NORVA_SANITIZERS} -fno-sanitize-recover=all
                        -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS)
    add_link_options(-fsanitize=${NORVA_SANITIZERS})
else()
    set(NORVA_OPTIMISED ON)
    add_compile_options(-O2)
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 raises these falsely inside std::string, std::optional and std::variant.
    add_compile_options(-Wno-restrict -Wno-maybe-uninitialized)
    if(NORVA_SANITIZERS STREQUAL "thread")
        # TSan ignores fences; the blocks that they order are made of atomics.
        add_compile_options(-Wno-tsan)
    endif()
endif()

if(WIN32)
    add_compile_definitions(_WIN32_WINNT=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
    add_compile_options(-Wa,-mbig-obj)
    add_link_options(-static)
else()
    find_program(MOLD mold)
    if(MOLD)
        add_link_options(-fuse-ld=mold)
    endif()
endif()
