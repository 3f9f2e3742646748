# Warnings are errors in the project's own builds (scripts/test, CI turn KESTRANO_WERROR on); a
# packager's build with another compiler or other flags must not fail over a warning new to it.
# Sanitizers are switched on for the whole tree at once so that every library and test shares one
# runtime.
add_compile_options(-Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(KESTRANO_WERROR)
  add_compile_options(-Werror)
endif()
if(KESTRANO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# kestrano_module(name SOURCES ... LIBS ...): one static library a module, included from the
# repository root so that headers are named by their path ("update/job.hpp").
function(kestrano_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# kestrano_test(name SOURCES ... LIBS ...): one gtest binary a module, its tests found by CTest.
function(kestrano_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    KESTRANO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KESTRANO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()
