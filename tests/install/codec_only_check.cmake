# Configures and builds SOURCE into BUILD as a codec-only tree: no sound device, no window
# programs, no tests, with the sound and window packages' lookups turned off (so a lookup
# that slipped past the options fails the configure). Then checks that the libraries and
# the device-free tools are there, that no object read a PortAudio, libsamplerate or Qt
# header (by ninja's dependency log, one entry per object of the compile database) and
# that no program links those libraries.
file(REMOVE_RECURSE ${BUILD})
set(launcher)
if(LAUNCHER)
  set(launcher -DCMAKE_C_COMPILER_LAUNCHER=${LAUNCHER} -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --no-warn-unused-cli -S ${SOURCE} -B ${BUILD} -G Ninja
          -DCMAKE_MAKE_PROGRAM=${NINJA} -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX} ${launcher}
          -DCMAKE_BUILD_TYPE=None -DQEL_WERROR=ON
          -DQEL_WITH_SOUND=OFF -DQEL_WITH_QT=OFF -DQEL_TESTS=OFF -DQEL_BENCH=OFF
          -DCMAKE_DISABLE_FIND_PACKAGE_PortAudio=ON -DCMAKE_DISABLE_FIND_PACKAGE_SampleRate=ON
          -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the codec-only configure failed (${rc}):\n${out}\n${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} -j 2 RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the codec-only build failed (${rc}):\n${out}\n${err}")
endif()

foreach(tool vokencoder vokinfo vunmaker koblink)
  if(NOT EXISTS ${BUILD}/bin/${tool})
    message(FATAL_ERROR "the codec-only build made no ${tool}")
  endif()
endforeach()
if(EXISTS ${BUILD}/bin/vokplayer)
  message(FATAL_ERROR "the codec-only build made the player, which needs the sound device")
endif()

# Every object the compile database names has its headers in ninja's log.
file(READ ${BUILD}/compile_commands.json db)
string(JSON entries LENGTH "${db}")
if(entries EQUAL 0)
  message(FATAL_ERROR "the codec-only compile database is empty")
endif()
math(EXPR last "${entries} - 1")
set(objects)
foreach(i RANGE ${last})
  string(JSON command GET "${db}" ${i} command)
  if(command MATCHES "(portaudio|samplerate|[Qq]t6|/Qt[A-Z])")
    string(JSON file GET "${db}" ${i} file)
    message(FATAL_ERROR "the codec-only build compiles ${file} with a sound or Qt flag:\n${command}")
  endif()
  if(NOT command MATCHES " -o ([^ ]+) ")
    message(FATAL_ERROR "no object in the compile command:\n${command}")
  endif()
  list(APPEND objects ${CMAKE_MATCH_1})
endforeach()
execute_process(COMMAND ${NINJA} -C ${BUILD} -t deps RESULT_VARIABLE rc OUTPUT_VARIABLE deps)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ninja -t deps failed in ${BUILD}")
endif()
foreach(object IN LISTS objects)
  string(FIND "${deps}" "${object}: #deps" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "ninja's log has no headers for ${object}")
  endif()
endforeach()
string(REGEX MATCHALL "[^\n]*(portaudio|samplerate|/[Qq]t6?/|/Qt[A-Z][A-Za-z]+/)[^\n]*" bad "${deps}")
if(bad)
  list(JOIN bad "\n" bad)
  message(FATAL_ERROR "the codec-only build read sound or Qt headers:\n${bad}")
endif()

# No program links the sound or window libraries.
find_program(READELF readelf)
if(READELF)
  file(GLOB programs ${BUILD}/bin/*)
  foreach(program IN LISTS programs)
    execute_process(COMMAND ${READELF} -d ${program} OUTPUT_VARIABLE dynamic)
    if(dynamic MATCHES "NEEDED[^\n]*(portaudio|samplerate|Qt6)")
      message(FATAL_ERROR "${program} links a sound or Qt library:\n${dynamic}")
    endif()
  endforeach()
endif()
list(LENGTH objects count)
message(STATUS "codec-only build: ${count} objects, none reads a sound or Qt header")
