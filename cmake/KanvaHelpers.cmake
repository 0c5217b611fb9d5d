# kanva_subsystem(<name> [LIBS <libs>...])
# Builds <name> as an object library from every .cpp/.c in the calling directory
# (recursively, except subdirectories that are subsystems of their own) and adds
# it to the module. LIBS are linked into the module and into tests that use it.
function(kanva_subsystem name)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE_DIRS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex ${ARG_EXCLUDE_DIRS})
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${ex}/")
  endforeach()
  add_library(${name} OBJECT ${srcs})
  target_include_directories(${name} PUBLIC ${KANVA_PUBLIC} ${KANVA_PUBLIC}/plin0 ${KANVA_PUBLIC}/plin1
    ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE KANVA_MODULE=1)
  target_link_libraries(${name} PUBLIC plin0 kstdlib Threads::Threads ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY KANVA_MODULE_OBJLIBS ${name})
endfunction()

# kanva_test(<name> SOURCES <dir-or-files> OBJECTS <object libs> [LIBS ...] [GL])
# One GoogleTest executable; GL tests run on the headless offscreen driver.
function(kanva_test name)
  cmake_parse_arguments(ARG "GL;OWN_MAIN" "TIMEOUT" "DIRS;OBJECTS;LIBS" ${ARGN})
  set(srcs)
  foreach(d ${ARG_DIRS})
    file(GLOB_RECURSE s CONFIGURE_DEPENDS ${d}/*.cpp)
    list(APPEND srcs ${s})
  endforeach()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${KANVA_PUBLIC} ${KANVA_PUBLIC}/plin0 ${KANVA_PUBLIC}/plin1
    ${CMAKE_SOURCE_DIR}/platform/testing ${CMAKE_SOURCE_DIR}/host ${CMAKE_SOURCE_DIR}/tests/common)
  # Linking an object library puts its objects into the executable, so the
  # static initialisers of the module run in the tests as they do in the module.
  target_link_libraries(${name} PRIVATE ${ARG_OBJECTS} ${ARG_LIBS} kanvahost plin0_testing plin0 kstdlib
    GTest::gtest GTest::gmock Threads::Threads ${CMAKE_DL_LIBS})
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(ARG_GL)
    # Headless GL: the offscreen video driver, and under the sanitizers no leak
    # report for the GL driver's own allocations (see gl_test_environment.cpp).
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/common/gl_test_environment.cpp)
    if(KANVA_SANITIZE)
      target_compile_definitions(${name} PRIVATE KANVA_SANITIZE=1)
    endif()
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()
