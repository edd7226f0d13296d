# How folders become targets. Sources are found by their folder, so a new file needs no entry here.

if(WIN32)
    enable_language(RC)
endif()

# The sources below a folder, without main.cpp and without the other system's subfolder.
function(norva_sources result folder)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${folder}/*.cpp)
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
    if(WIN32)
        list(FILTER sources EXCLUDE REGEX "/linux/")
    else()
        list(FILTER sources EXCLUDE REGEX "/windows/")
    endif()
    set(${result} ${sources} PARENT_SCOPE)
endfunction()

# The static library norva_<folder>.
function(norva_library folder)
    cmake_parse_arguments(ARG "" "" USES ${ARGN})
    string(MAKE_C_IDENTIFIER norva_${folder} target)
    norva_sources(sources ${folder})
    if(NOT sources)
        file(CONFIGURE OUTPUT empty.cpp CONTENT "")
        set(sources ${PROJECT_BINARY_DIR}/empty.cpp)
    endif()
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC ${ARG_USES})
endfunction()

# A shipped program, in bin/. On Windows it has no console of its own, and carries the icon, the
# version and the manifest of platform/windows/resources.
function(norva_program name)
    cmake_parse_arguments(ARG "" "DESCRIPTION" USES ${ARGN})
    add_executable(${name} WIN32 ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE ${ARG_USES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
    if(WIN32)
        target_link_options(${name} PRIVATE -s)
        set(NORVA_PROGRAM ${name})
        set(NORVA_PROGRAM_DESCRIPTION "${ARG_DESCRIPTION}")
        set(NORVA_RESOURCES ${PROJECT_SOURCE_DIR}/platform/windows/resources)
        configure_file(${NORVA_RESOURCES}/program.rc.in resources/${name}.rc @ONLY)
        target_sources(${name} PRIVATE ${PROJECT_BINARY_DIR}/resources/${name}.rc)
    endif()
endfunction()
