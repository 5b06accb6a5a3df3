# Audio and RTP helpers for the engine's tests (tone files, decoding, tone detection, click trains
# for latency measurements, an RTP receiver that can live in a network namespace, an HTTP server of
# audio streams). Included by every test folder and the benchmarks that need them.
if(NOT TARGET quorva_testmedia)
  add_library(quorva_testmedia STATIC
    ${CMAKE_CURRENT_LIST_DIR}/AudioTestSupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ClickTrain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RtpTestReceiver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HttpStreamServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PulseTestServer.cpp)
  target_include_directories(quorva_testmedia PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(quorva_testmedia
    PUBLIC quorva_testsupport quorva_rtp Qt6::Core GTest::gtest
    PRIVATE PkgConfig::FFMPEG)
endif()
