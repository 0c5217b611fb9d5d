# The include roots of the whole tree, in one place: public headers are named by
# their library ("plin0/dbg.h", "plin1/utlbuffer.h"), sources by their directory
# ("math/matrix4x4.h", "soa/soacontainer.h", "host/kanvahost.h"). A directory's
# private headers are found beside the file that includes them and nowhere else.
add_library(kanva_include_roots INTERFACE)
target_include_directories(kanva_include_roots INTERFACE ${CMAKE_SOURCE_DIR}/public ${CMAKE_SOURCE_DIR})

# kanva_subsystem(<name> [DEPS <subsystems>...] [LIBS <libs>...] [EXCLUDE_DIRS <dirs>...])
# Builds <name> as an object library from every .cpp/.c in the calling directory
# (recursively, except EXCLUDE_DIRS) and adds it to the module with hidden
# visibility. DEPS are the subsystems whose symbols it uses: tests that take
# <name> take their objects too. LIBS are linked into the module and into such tests.
function(kanva_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS;EXCLUDE_DIRS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex ${ARG_EXCLUDE_DIRS})
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${ex}/")
  endforeach()
  add_library(${name} OBJECT ${srcs})
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    KANVA_DEPS "${ARG_DEPS}")
  target_compile_definitions(${name} PRIVATE KANVA_MODULE=1)
  # DEPS go in as usage requirements only: their objects reach a binary once,
  # through kanva_objects_closure below.
  target_link_libraries(${name} PUBLIC kanva_include_roots plin0 kstdlib Threads::Threads ${ARG_DEPS} ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY KANVA_MODULE_OBJLIBS ${name})
endfunction()

# kanva_objects_closure(<out-var> <subsystems>...): the subsystems and everything
# they depend on, each once.
function(kanva_objects_closure out)
  set(result)
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo t)
    if(NOT t IN_LIST result)
      list(APPEND result ${t})
      get_target_property(deps ${t} KANVA_DEPS)
      if(deps)
        list(APPEND todo ${deps})
      endif()
    endif()
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# kanva_test(<name> DIRS <dirs> OBJECTS <subsystems> [LIBS ...] [GL] [XVFB] [OWN_MAIN] [TIMEOUT s])
# One GoogleTest executable; GL tests run on the headless offscreen driver. XVFB: a GL
# program run whole, as one test, on the X11 driver of a virtual X server of its own
# (skipped where xvfb-run is missing).
function(kanva_test name)
  cmake_parse_arguments(ARG "GL;XVFB;OWN_MAIN" "TIMEOUT" "DIRS;OBJECTS;LIBS" ${ARGN})
  set(srcs)
  foreach(d ${ARG_DIRS})
    file(GLOB_RECURSE s CONFIGURE_DEPENDS ${d}/*.cpp)
    list(APPEND srcs ${s})
  endforeach()
  add_executable(${name} ${srcs})
  kanva_objects_closure(objects ${ARG_OBJECTS})
  # Linking an object library puts its objects into the executable, so the
  # static initialisers of the module run in the tests as they do in the module.
  target_link_libraries(${name} PRIVATE kanva_include_roots ${objects} ${ARG_LIBS} kanvahost plin0 kstdlib
    GTest::gtest GTest::gmock Threads::Threads ${CMAKE_DL_LIBS})
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(ARG_GL)
    # Headless GL: the offscreen video driver; under the sanitizers the GL driver stays
    # loaded for the leak check, and its own threads' races are left out (see
    # gl_test_environment.cpp).
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/common/gl_test_environment.cpp)
    target_link_libraries(${name} PRIVATE SDL2::SDL2 OpenGL::GL)
    if(KANVA_SANITIZE)
      target_compile_definitions(${name} PRIVATE KANVA_SANITIZE=1)
    endif()
    if(KANVA_TSAN)
      target_compile_definitions(${name} PRIVATE KANVA_TSAN=1)
    endif()
  endif()
  if(ARG_XVFB)
    find_program(KANVA_XVFB_RUN xvfb-run)
    if(KANVA_XVFB_RUN)
      add_test(NAME ${name} COMMAND ${KANVA_XVFB_RUN} -a -s "-screen 0 1280x720x24 -nolisten tcp" $<TARGET_FILE:${name}>)
      set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "SDL_VIDEODRIVER=x11")
    else()
      message(STATUS "xvfb-run not found: ${name} does not run")
    endif()
    return()
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()
