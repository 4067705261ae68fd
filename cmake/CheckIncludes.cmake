# Fails when a folder includes a header of a layer that stands above it, so
# the geometry stays free of the property tree and the widgets, and the
# host's map model free of the host's objects and programs. The test
# "include_layers" runs it over the source tree:
#   cmake -DROOT=<source tree> -P cmake/CheckIncludes.cmake
# Every source file below a folder counts, its tests included; a folder that
# does not exist (yet) passes.

# folder | include prefixes it must not use
set(layers
    "sx/geometry|sx/controls/ sx/editors/ sx/figures/ sx/compositions/ sx/databases/ host/ plugin/"
    "host/map|host/core/ host/app/")

if(NOT ROOT)
    message(FATAL_ERROR "CheckIncludes.cmake needs -DROOT=<source tree>")
endif()

set(violations "")
foreach(layer IN LISTS layers)
    string(REPLACE "|" ";" parts "${layer}")
    list(GET parts 0 folder)
    list(GET parts 1 forbidden)
    separate_arguments(forbidden)
    if(NOT IS_DIRECTORY "${ROOT}/${folder}")
        continue()
    endif()
    file(GLOB_RECURSE files RELATIVE "${ROOT}" LIST_DIRECTORIES false
        "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.hpp" "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.cxx")
    list(SORT files)
    foreach(file IN LISTS files)
        file(STRINGS "${ROOT}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
        foreach(line IN LISTS includes)
            string(REGEX MATCH "[\"<]([^\">]+)[\">]" _ "${line}")
            set(header "${CMAKE_MATCH_1}")
            foreach(prefix IN LISTS forbidden)
                string(FIND "${header}" "${prefix}" at)
                if(at EQUAL 0)
                    string(APPEND violations "\n  ${file} includes ${header}")
                endif()
            endforeach()
        endforeach()
    endforeach()
endforeach()

if(violations)
    message(FATAL_ERROR "Includes from a layer above:${violations}")
endif()
