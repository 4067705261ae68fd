# One library per folder, built from every source in it; its tests are every
# source in the folder's tests/, linked into one executable labelled with the
# library's name.

# Tests never see the user's own files: every folder a test may write lives
# under the build tree.
set(TORREVANE_TEST_HOME ${CMAKE_BINARY_DIR}/testhome)
set(TORREVANE_TEST_ENV
    "HOME=${TORREVANE_TEST_HOME}"
    "XDG_CONFIG_HOME=${TORREVANE_TEST_HOME}/config"
    "XDG_DATA_HOME=${TORREVANE_TEST_HOME}/data"
    "XDG_CACHE_HOME=${TORREVANE_TEST_HOME}/cache"
    "XDG_RUNTIME_DIR=${TORREVANE_TEST_HOME}/runtime"
    "TMPDIR=${TORREVANE_TEST_HOME}/tmp"
    "QT_QPA_PLATFORM=offscreen"
    "LC_ALL=C.UTF-8")
file(MAKE_DIRECTORY ${TORREVANE_TEST_HOME}/tmp)
# Qt refuses a runtime folder that others may read.
file(MAKE_DIRECTORY ${TORREVANE_TEST_HOME}/runtime)
file(CHMOD ${TORREVANE_TEST_HOME}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# tv_library(<target> [SHARED] [DEPS <libs...>])
function(tv_library target)
    cmake_parse_arguments(A "SHARED" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    set(compiled ${sources})
    list(FILTER compiled INCLUDE REGEX "\\.cpp$")
    if(NOT compiled)
        # A folder of headers only, or one whose units are still to come.
        add_library(${target} INTERFACE ${sources})
        target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${target} INTERFACE ${A_DEPS})
        return()
    endif()
    if(A_SHARED)
        add_library(${target} SHARED ${sources})
    else()
        add_library(${target} STATIC ${sources})
    endif()
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${A_DEPS})
endfunction()

# tv_tests(<target> [DEPS <extra libs...>])
function(tv_tests target)
    cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.h
        ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.qrc)
    if(NOT sources)
        return()
    endif()
    add_executable(${target}_tests ${sources})
    target_link_libraries(${target}_tests PRIVATE ${target} ${A_DEPS} tv_test_main GTest::gtest GTest::gmock Qt6::Test)
    target_compile_definitions(${target}_tests PRIVATE
        TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
        TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output/${target}")
    add_test(NAME ${target} COMMAND ${target}_tests)
    set_tests_properties(${target} PROPERTIES LABELS ${target} ENVIRONMENT "${TORREVANE_TEST_ENV}"
        TIMEOUT 900)
endfunction()
