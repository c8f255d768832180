# Shared build settings and helpers for every folder.

# -Wrestrict: GCC 12 reports false positives inside std::string at -O2 and above.
set(QEL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND QEL_WARNINGS -Wno-restrict)
endif()
# -Wstringop-overflow: MinGW's GCC 12 reports false positives inside std::vector::insert
# at -O2 (a four-byte insert into a vector that has just grown).
if(MINGW)
  list(APPEND QEL_WARNINGS -Wno-stringop-overflow)
endif()
if(QEL_WERROR)
  list(APPEND QEL_WARNINGS -Werror)
endif()

# No fused multiply-adds: a compiler that may fuse rounds some sums of products once
# instead of twice (on processors that have them, or in code built for them), and every
# build, for every system, must write the same bytes.
add_compile_options(-ffp-contract=off)

if(QEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QEL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(QEL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# qel_add_library(name SOURCES file.cpp ... [DEPS a b ...]): a static library of the named
# sources (paths relative to the folder). Sources are listed, never searched for, so a
# missing file stops the configure and a new one is built only once it is listed
# (qel_check_sources_built names any that is not).
function(qel_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qel_add_library(${name}): takes SOURCES file.cpp ... [DEPS target ...] "
                        "(unexpected: ${ARG_UNPARSED_ARGUMENTS})")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  target_compile_options(${name} PRIVATE ${QEL_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  target_compile_definitions(${name} PUBLIC QEL_VERSION="${PROJECT_VERSION}")
endfunction()

# qel_add_program(name SOURCES ... DEPS ... [COMPONENT tools|gui]): installed into bin/ as
# part of the install component (default tools: the command-line programs); its manual page
# joins the same component (cmake/manpages.cmake).
function(qel_add_program name)
  cmake_parse_arguments(ARG "" "COMPONENT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_COMPONENT)
    set(ARG_COMPONENT tools)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QEL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin
                                           QEL_COMPONENT ${ARG_COMPONENT})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${ARG_COMPONENT})
endfunction()

# qel_left_out(file ...): sources of the current folder that an option leaves out of this
# build (QEL_WITH_SOUND=OFF), which qel_check_sources_built then passes over.
function(qel_left_out)
  foreach(src IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE path)
    set_property(GLOBAL APPEND PROPERTY QEL_LEFT_OUT ${path})
  endforeach()
endfunction()

# The build's folders below `dir` (itself included), as CMake walked them.
function(qel_build_folders dir out)
  set(folders ${dir})
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    qel_build_folders(${child} below)
    list(APPEND folders ${below})
  endforeach()
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

# qel_programs(out folder ...): every program (executable target) the given folders make.
function(qel_programs out)
  set(programs)
  foreach(top IN LISTS ARGN)
    qel_build_folders(${PROJECT_SOURCE_DIR}/${top} folders)
    foreach(dir IN LISTS folders)
      get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
      foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "EXECUTABLE")
          list(APPEND programs ${target})
        endif()
      endforeach()
    endforeach()
  endforeach()
  list(SORT programs)
  set(${out} ${programs} PARENT_SCOPE)
endfunction()

# qel_check_sources_built(folder ...): every .cpp under the given folders is a source of some
# target, so a file added beside the listed ones cannot sit there unbuilt. Folders the
# configure left without targets (the window programs' without Qt) are passed over.
function(qel_check_sources_built)
  set(built)
  set(idle)
  qel_build_folders(${PROJECT_SOURCE_DIR} all)
  foreach(dir IN LISTS all)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    if(NOT targets AND NOT dir STREQUAL PROJECT_SOURCE_DIR)
      list(APPEND idle ${dir}/)
    endif()
    foreach(target IN LISTS targets)
      get_target_property(sources ${target} SOURCES)
      get_target_property(base ${target} SOURCE_DIR)
      foreach(src IN LISTS sources)
        cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${base} NORMALIZE OUTPUT_VARIABLE path)
        list(APPEND built ${path})
      endforeach()
    endforeach()
  endforeach()
  get_property(left_out GLOBAL PROPERTY QEL_LEFT_OUT)
  list(APPEND built ${left_out})
  set(unbuilt)
  foreach(top IN LISTS ARGN)
    file(GLOB_RECURSE present ${PROJECT_SOURCE_DIR}/${top}/*.cpp ${PROJECT_SOURCE_DIR}/${top}/*.c)
    foreach(path IN LISTS present)
      set(skip OFF)
      foreach(dir IN LISTS idle)
        string(FIND ${path} ${dir} at)
        if(at EQUAL 0)
          set(skip ON)
        endif()
      endforeach()
      if(NOT skip AND NOT path IN_LIST built)
        file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${path})
        list(APPEND unbuilt ${rel})
      endif()
    endforeach()
  endforeach()
  if(unbuilt)
    list(JOIN unbuilt "\n  " names)
    message(FATAL_ERROR "source files that no target builds (add each to the SOURCES of its "
                        "folder's library or program):\n  ${names}")
  endif()
endfunction()
