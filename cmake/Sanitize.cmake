# Sanitizer and fuzzing builds.
#   -DQUORVA_SANITIZE=address,undefined   every target built with ASan + UBSan (any report is fatal)
#   -DQUORVA_SANITIZE=thread              every target built with TSan
#   -DQUORVA_FUZZ=ON                      clang only: libraries instrumented for libFuzzer (with ASan +
#                                         UBSan) and the targets of fuzz/ added; tests and tools left out
set(QUORVA_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread (empty: none)")
option(QUORVA_FUZZ "Build the libFuzzer targets of fuzz/ (needs clang)" OFF)

if(QUORVA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUORVA_FUZZ needs clang: configure with -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
  endif()
  if(QUORVA_SANITIZE STREQUAL "")
    set(QUORVA_SANITIZE "address,undefined")
  endif()
  # Libraries get coverage instrumentation only; fuzz/ links libFuzzer's main into each target.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(NOT QUORVA_SANITIZE STREQUAL "")
  if(QUORVA_SANITIZE MATCHES "thread" AND QUORVA_SANITIZE MATCHES "address")
    message(FATAL_ERROR "QUORVA_SANITIZE: thread cannot be combined with address")
  endif()
  add_compile_options(-fsanitize=${QUORVA_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${QUORVA_SANITIZE})
  if(QUORVA_SANITIZE MATCHES "undefined")
    # A report is a failure, not a line in the output that nobody reads.
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  message(STATUS "Sanitizers: ${QUORVA_SANITIZE}")
endif()
