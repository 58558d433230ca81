# The test desktop (tests/win32/test_desktop.h): the desktop model on Linux, real windows on
# Windows. The tests and the benchmarks that put windows on the screen link the target
# kestrano_win32_testing, made once per build tree by whichever folder needs it first.
function(kestrano_test_desktop_library)
  if(TARGET kestrano_win32_testing)
    return()
  endif()
  set(dir "${PROJECT_SOURCE_DIR}/tests/win32")
  if(WIN32)
    set(backend "${dir}/test_desktop_windows.cpp")
  else()
    set(backend "${dir}/test_desktop_model.cpp")
  endif()
  add_library(kestrano_win32_testing STATIC "${dir}/test_desktop.cpp" "${backend}")
  target_include_directories(kestrano_win32_testing PUBLIC "${PROJECT_SOURCE_DIR}/src"
                                                           "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(kestrano_win32_testing PUBLIC kestrano_win32 PRIVATE kestrano_options)
endfunction()
