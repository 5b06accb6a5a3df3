# Shared helpers for the project's targets.

# quorva_library(<name> <sources...> [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# One static library per source folder. Headers are included by their path from src/, which names
# their layer ("zones/manager/ZoneManager.h").
function(quorva_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# quorva_test(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [SERIAL])
# A GoogleTest executable whose cases are registered with CTest one by one, labelled with <name>. Every test runs with the
# offscreen Qt platform; the support library gives each test its own data folder.
function(quorva_test name)
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE quorva_testsupport ${ARG_LIBS} GTest::gtest GTest::gmock)
  set(props ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
            TIMEOUT ${ARG_TIMEOUT})
  # Every case is labelled with its executable, so that a stage can pick executables (ctest -L).
  list(APPEND props LABELS "${name};${ARG_LABELS}")
  if(ARG_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()
