# Shared language level, warnings and sanitizer flags for every target, and
# small helpers that give each library, test, fuzz target and benchmark the
# same shape.
include_guard(GLOBAL)

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

add_library(qm_common INTERFACE)
# Strict warnings everywhere (Qt, GoogleTest and Google Benchmark headers come in as
# system headers and stay quiet); the sanitizer flavours, which every change runs
# through, turn them into errors so none lands unnoticed.
target_compile_options(qm_common INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Woverloaded-virtual -Wold-style-cast)
if(QM_SANITIZE)
  target_compile_options(qm_common INTERFACE -Werror)
endif()
# Headers are included by their folder: #include "net/http_client.h".
target_include_directories(qm_common INTERFACE ${PROJECT_SOURCE_DIR})

if(QM_SANITIZE STREQUAL "address")
  set(_qm_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(QM_SANITIZE STREQUAL "thread")
  set(_qm_san -fsanitize=thread -fno-omit-frame-pointer)
endif()
if(QM_FUZZ)
  # Libraries get coverage instrumentation; the fuzz executables add the driver.
  set(_qm_san -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
endif()
if(_qm_san)
  target_compile_options(qm_common INTERFACE ${_qm_san})
  target_link_options(qm_common INTERFACE ${_qm_san})
endif()

# Test names carry the flavour so one combined ctest run tells them apart.
if(QM_FUZZ)
  set(QM_TEST_SUFFIX ".fuzz")
elseif(QM_SANITIZE STREQUAL "address")
  set(QM_TEST_SUFFIX ".asan")
elseif(QM_SANITIZE STREQUAL "thread")
  set(QM_TEST_SUFFIX ".tsan")
else()
  set(QM_TEST_SUFFIX "")
endif()

# qm_add_library(name SOURCES ... LIBS ... [PRIVATE_LIBS ...]): one static
# library per folder. LIBS are what its headers expose to users; PRIVATE_LIBS
# are what only its sources use (still linked into the program, never on the
# users' include path).
function(qm_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PUBLIC qm_common ${A_LIBS})
  if(A_PRIVATE_LIBS)
    target_link_libraries(${name} PRIVATE ${A_PRIVATE_LIBS})
  endif()
endfunction()

# qm_add_test(name SOURCES ... LIBS ... [THREADS] [ENV k=v ...])
# One GoogleTest executable per subject. THREADS marks the tests that also run
# under ThreadSanitizer; the thread flavour builds only those.
find_package(GTest)
function(qm_add_test name)
  cmake_parse_arguments(A "THREADS" "WORKING_DIRECTORY" "SOURCES;LIBS;ENV" ${ARGN})
  if(QM_SANITIZE STREQUAL "thread" AND NOT A_THREADS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE qm_common ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QM_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    QM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(wd ${CMAKE_CURRENT_BINARY_DIR})
  if(A_WORKING_DIRECTORY)
    set(wd ${A_WORKING_DIRECTORY})
  endif()
  add_test(NAME ${name}${QM_TEST_SUFFIX} COMMAND ${name} WORKING_DIRECTORY ${wd})
  set_tests_properties(${name}${QM_TEST_SUFFIX} PROPERTIES TIMEOUT 600)
  if(A_ENV)
    set_tests_properties(${name}${QM_TEST_SUFFIX} PROPERTIES ENVIRONMENT "${A_ENV}")
  endif()
endfunction()

# qm_add_keyring_test(name SOURCES ... LIBS ... [THREADS]): a GoogleTest executable
# that needs a Secret Service; it runs inside tests/with_secret_service.sh, which
# gives it a private session bus and keyring daemon of its own.
function(qm_add_keyring_test name)
  cmake_parse_arguments(A "THREADS" "" "SOURCES;LIBS" ${ARGN})
  if(QM_SANITIZE STREQUAL "thread" AND NOT A_THREADS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE qm_common ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name}${QM_TEST_SUFFIX}
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/with_secret_service.sh $<TARGET_FILE:${name}>)
  set_tests_properties(${name}${QM_TEST_SUFFIX} PROPERTIES TIMEOUT 600)
endfunction()

# qm_add_fuzz(name SOURCES ... LIBS ... [CORPUS dir]): a libFuzzer target and a
# bounded ctest run of it that fails on any crash, leak or sanitizer report.
function(qm_add_fuzz name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE qm_common ${A_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus)
  file(MAKE_DIRECTORY ${work})
  set(dirs ${work})
  if(A_CORPUS)
    list(APPEND dirs ${A_CORPUS})
  endif()
  add_test(NAME ${name}${QM_TEST_SUFFIX}
    COMMAND ${name} -max_total_time=${QM_FUZZ_SECONDS} -rss_limit_mb=2048 -timeout=10 ${dirs})
  set_tests_properties(${name}${QM_TEST_SUFFIX} PROPERTIES TIMEOUT 300)
endfunction()

# qm_add_bench(name SOURCES ... LIBS ...): a Google Benchmark executable.
function(qm_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE qm_common ${A_LIBS} benchmark::benchmark)
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt.
# Folder names given after EXCLUDE are skipped.
function(qm_add_child_folders)
  cmake_parse_arguments(A "" "" "EXCLUDE" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    get_filename_component(leaf ${child} NAME)
    if(leaf IN_LIST A_EXCLUDE)
      continue()
    endif()
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
