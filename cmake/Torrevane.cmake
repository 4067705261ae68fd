# One library per folder, built from every source in it; its tests are every
# source in the folder's tests/, linked into one executable labelled with the
# library's name.

# Tests never see the user's own files: every folder a test may write lives
# under the build tree, one home per test executable, so that executables run
# side by side by ctest -j never see each other's settings.
set(TORREVANE_TEST_HOME_ROOT ${CMAKE_BINARY_DIR}/testhome)
# Nor the machine's fonts: only those the set-up installs (tests/fonts/fonts.conf).
set(TORREVANE_TEST_FONTS ${PROJECT_SOURCE_DIR}/tests/fonts/fonts.conf)

# tv_test_environment(<out-var> <name>): the environment of the tests named <name>.
function(tv_test_environment out name)
    set(home ${TORREVANE_TEST_HOME_ROOT}/${name})
    file(MAKE_DIRECTORY ${home}/tmp)
    # Qt refuses a runtime folder that others may read.
    file(MAKE_DIRECTORY ${home}/runtime)
    file(CHMOD ${home}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    set(environment
        "HOME=${home}"
        "XDG_CONFIG_HOME=${home}/config"
        "XDG_DATA_HOME=${home}/data"
        "XDG_CACHE_HOME=${home}/cache"
        "XDG_RUNTIME_DIR=${home}/runtime"
        "TMPDIR=${home}/tmp"
        "QT_QPA_PLATFORM=offscreen"
        "FONTCONFIG_FILE=${TORREVANE_TEST_FONTS}"
        "LC_ALL=C.UTF-8")
    if(TORREVANE_SANITIZE)
        # UndefinedBehaviorSanitizer only prints and goes on unless told to
        # stop: a report must fail its test.
        list(APPEND environment "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
    endif()
    if(TORREVANE_TSAN)
        # A race or a lock-order inversion fails its test; Qt's own threads
        # are not instrumented, cmake/tsan.supp says what that hides.
        list(APPEND environment
            "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan.supp")
    endif()
    set(${out} ${environment} PARENT_SCOPE)
endfunction()

# tv_lightly_optimized(<target>): the target compiles at -O1 in every
# configuration. For the test executables: their own code is assertions and
# fixtures around the libraries, which keep their optimisation, and GoogleTest's
# templates take about a quarter longer to compile at -O2, most of the default
# build's time. Not -O0: header templates that tests run in loops (geometry,
# containers) then run four times as long.
function(tv_lightly_optimized target)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O1>)
endfunction()

# Precompiled headers. Most of the compile of a moc file or of a test batch,
# and a good part of a library batch's, is parsing the same Qt, GoogleTest and
# standard headers again. Two headers are precompiled: one for the libraries
# that use Qt's widgets (sx/, host/, plugin/), one for the test executables.
# With GCC one target of each kind builds it and the others reuse it, so it
# is parsed once per build (GCC takes it only where it is valid, and
# -Winvalid-pch makes a mismatch an error). QtTest stays out: its headers
# read QT_TESTCASE_BUILDDIR, which differs in every folder. Each header takes
# 160-180 MB. Clang refuses a header made with other macro definitions: the
# fuzz build has a header of its own (tv_fuzz_precompiled).
# Off by default: in a clean build the time saved parsing is spent again
# loading the header into every unit (2,529 s of processor time with it,
# 2,485 s without), and it costs about 350 MB of disk.
option(TORREVANE_PCH "Precompile the common Qt, GoogleTest and standard headers" OFF)
set(TORREVANE_PCH_LIBRARY
    <algorithm> <array> <cmath> <cstdint> <cstring> <functional> <limits> <memory> <optional>
    <utility> <vector>
    <QString> <QStringList> <QList> <QHash> <QByteArray> <QObject> <QPointer> <QScopeGuard>
    <QFile> <QFileInfo> <QDir> <QBuffer> <QDateTime>
    <QImage> <QPainter> <QApplication> <QWidget> <QDialog> <QLabel> <QPushButton>
    <QVBoxLayout> <QKeyEvent> <QMouseEvent> <QStyle>)
set(TORREVANE_PCH_TEST ${TORREVANE_PCH_LIBRARY}
    <gtest/gtest.h> <QTemporaryDir> <QTimer> <QLineEdit>)

# tv_precompiled(<target> LIBRARY|TEST): <target> compiles with the
# precompiled header of that kind.
function(tv_precompiled target kind)
    if(TORREVANE_FUZZ AND kind STREQUAL "LIBRARY" AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        tv_fuzz_precompiled(${target})
        return()
    endif()
    if(NOT TORREVANE_PCH)
        return()
    endif()
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        return()
    endif()
    get_property(owner GLOBAL PROPERTY TORREVANE_PCH_OWNER_${kind})
    if(NOT owner)
        if(kind STREQUAL "TEST")
            # Each test executable defines its own folders (TEST_DATA_DIR,
            # QT_TESTCASE_BUILDDIR), and GCC refuses a header made with
            # another value: a target of its own, with only what every
            # test executable defines, makes it.
            set(owner tv_test_pch)
            file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/tv_test_pch.cpp CONTENT "")
            add_library(${owner} OBJECT ${CMAKE_BINARY_DIR}/tv_test_pch.cpp)
            set_target_properties(${owner} PROPERTIES AUTOMOC OFF)
            target_link_libraries(${owner} PRIVATE GTest::gtest Qt6::Widgets)
            tv_lightly_optimized(${owner})
        else()
            set(owner ${target})
        endif()
        target_precompile_headers(${owner} PRIVATE ${TORREVANE_PCH_${kind}})
        set_property(GLOBAL PROPERTY TORREVANE_PCH_OWNER_${kind} ${owner})
    endif()
    if(NOT owner STREQUAL target)
        target_precompile_headers(${target} REUSE_FROM ${owner})
    endif()
endfunction()

# The libraries the fuzz build compiles at -O1 (fuzz/CMakeLists.txt says why).
set(TORREVANE_FUZZ_OPTIMIZED host_map host_core sx_compositions)

# tv_fuzz_precompiled(<library>): in the fuzz build (clang at -O0, where
# parsing is a larger share of a compile than at -O2) the libraries that use
# Qt's widgets reuse one precompiled header, about 30 MB. A small target of
# its own makes it with only the macros of Qt's widgets, which every one of
# them defines: clang refuses a header made with a macro its user lacks, and
# one made at -O0 in a unit built at -O1 (those go without).
function(tv_fuzz_precompiled target)
    if(target IN_LIST TORREVANE_FUZZ_OPTIMIZED)
        return()
    endif()
    if(NOT TARGET tv_fuzz_library_pch)
        file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/tv_fuzz_library_pch.cpp CONTENT "")
        add_library(tv_fuzz_library_pch OBJECT ${CMAKE_BINARY_DIR}/tv_fuzz_library_pch.cpp)
        set_target_properties(tv_fuzz_library_pch PROPERTIES AUTOMOC OFF)
        target_link_libraries(tv_fuzz_library_pch PRIVATE Qt6::Widgets)
        target_precompile_headers(tv_fuzz_library_pch PRIVATE ${TORREVANE_PCH_LIBRARY})
    endif()
    target_precompile_headers(${target} REUSE_FROM tv_fuzz_library_pch)
endfunction()

# The libraries that link Qt's widgets, directly or through another of ours:
# only they can take the libraries' precompiled header.
set_property(GLOBAL PROPERTY TORREVANE_WIDGETS_TARGETS Qt6::Widgets)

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
    # The fuzz build links every library shared: its two dozen targets then
    # share one instrumented copy of each, where static ones made each target
    # a copy of its own (2.9 GB of build-fuzz, 0.7 GB shared), and were linked
    # as many times. Nothing there needs the static libraries' separation (the
    # plug-in module, built whole from static archives, is not a fuzz target).
    if(A_SHARED OR TORREVANE_FUZZ)
        add_library(${target} SHARED ${sources})
    else()
        add_library(${target} STATIC ${sources})
    endif()
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${A_DEPS})
    get_property(widgets GLOBAL PROPERTY TORREVANE_WIDGETS_TARGETS)
    foreach(dep IN LISTS A_DEPS)
        if(dep IN_LIST widgets)
            set_property(GLOBAL APPEND PROPERTY TORREVANE_WIDGETS_TARGETS ${target})
            tv_precompiled(${target} LIBRARY)
            break()
        endif()
    endforeach()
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
    tv_lightly_optimized(${target}_tests)
    tv_precompiled(${target}_tests TEST)
    target_compile_definitions(${target}_tests PRIVATE
        TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
        TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output/${target}")
    add_test(NAME ${target} COMMAND ${target}_tests)
    tv_test_environment(environment ${target})
    set_tests_properties(${target} PROPERTIES LABELS ${target} ENVIRONMENT "${environment}"
        TIMEOUT 900)
endfunction()

# tv_version_info(<target> <major.minor.release.build> [BUILD_TYPE release|prerelease|special|private|debug]
#     [DATE <seconds since 1970 UTC>])
# Gives the module or executable the section ".tv.version" that ReadFileVersion
# (sx/base/VersionInfo.h) reads: ELF files carry no version resource. The date
# is the time of configuring unless one is given; 0 means none.
function(tv_version_info target version)
    cmake_parse_arguments(A "" "BUILD_TYPE;DATE" "" ${ARGN})
    string(REPLACE "." ";" parts "${version}")
    list(LENGTH parts count)
    if(NOT count EQUAL 4)
        message(FATAL_ERROR "tv_version_info: ${version} is not major.minor.release.build")
    endif()
    list(GET parts 0 TV_VERSION_MAJOR)
    list(GET parts 1 TV_VERSION_MINOR)
    list(GET parts 2 TV_VERSION_RELEASE)
    list(GET parts 3 TV_VERSION_BUILD)
    if(NOT DEFINED A_BUILD_TYPE)
        set(A_BUILD_TYPE release)
    endif()
    # The flag bits of the version record, as the fixed file information has them.
    set(flags_release 0)
    set(flags_prerelease 2)
    set(flags_private 8)
    set(flags_special 32)
    set(flags_debug 1)
    if(NOT DEFINED flags_${A_BUILD_TYPE})
        message(FATAL_ERROR "tv_version_info: unknown build type ${A_BUILD_TYPE}")
    endif()
    set(TV_VERSION_FLAGS ${flags_${A_BUILD_TYPE}})
    if(DEFINED A_DATE)
        set(TV_VERSION_DATE ${A_DATE})
    else()
        string(TIMESTAMP TV_VERSION_DATE "%s" UTC)
    endif()
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_VersionInfo.cpp)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/VersionInfo.cpp.in ${source} @ONLY)
    target_sources(${target} PRIVATE ${source})
endfunction()
