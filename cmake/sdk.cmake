# The installed SDK: one shared library, libqelaudio.so.0, of the codec, format, file and
# engine libraries, beside their static archives; their installed headers under
# include/qelaudio/ in the source tree's layout; a CMake package (find_package(qelaudio))
# and pkg-config files. Included after every folder, so each part's target exists.
include(CMakePackageConfigHelpers)

# Part name (of the exported static target, NAME_static, and of the archive,
# libqelaudio_NAME.a) and target, in link order (users first).
set(qel_sdk_parts)
if(TARGET qel_buffer)
  list(APPEND qel_sdk_parts buffer:qel_buffer)
endif()
if(TARGET qel_playback)
  list(APPEND qel_sdk_parts engine:qel_playback sound:qel_sound)
endif()
list(APPEND qel_sdk_parts vun:qel_vun vem:qel_vem vok:qel_vok kob:qel_kob audiofile:qel_audiofile
     runtime:qel_runtime platform:qel_platform)

# The headers users include: every C-style header (extern "C") of the public folders and
# the archive format's, less the tests' and the internal ones; the project headers they
# include are installed with them.
set(qel_sdk_header_folders codec/vok codec/vem vun audiofile runtime kob)
if(TARGET qel_playback)
  list(APPEND qel_sdk_header_folders playback)
endif()
set(qel_sdk_headers platform/qel_export.h kob/kob.h kob/kobl.h)
if(TARGET qel_buffer)
  list(APPEND qel_sdk_headers sdk/qelaudio_buffer.h)
endif()
foreach(dir IN LISTS qel_sdk_header_folders)
  file(GLOB headers RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.h)
  foreach(header IN LISTS headers)
    file(READ ${PROJECT_SOURCE_DIR}/${header} text)
    if(NOT header MATCHES "_(testing|internal)\\.h$" AND text MATCHES "extern \"C\"")
      list(APPEND qel_sdk_headers ${header})
    endif()
  endforeach()
endforeach()
set(pending ${qel_sdk_headers})
while(pending)
  list(POP_FRONT pending header)
  file(STRINGS ${PROJECT_SOURCE_DIR}/${header} includes REGEX "^#include \"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
    if(NOT included IN_LIST qel_sdk_headers)
      list(APPEND qel_sdk_headers ${included})
      list(APPEND pending ${included})
    endif()
  endforeach()
endwhile()
list(SORT qel_sdk_headers)
set(QEL_SDK_HEADERS ${qel_sdk_headers})

set(QEL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/qelaudio)
set(QEL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/qelaudio)
foreach(header IN LISTS qel_sdk_headers)
  cmake_path(GET header PARENT_PATH dir)
  install(FILES ${header} DESTINATION ${QEL_INSTALL_INCLUDEDIR}/${dir} COMPONENT dev)
endforeach()

# Every part's objects serve both the archive and the shared library: position-independent,
# hidden but for QEL_API (platform/qel_export.h). QEL_STATIC tells the archives' users.
set(qel_sdk_objects)
set(qel_sdk_static)
set(qel_sdk_names)
foreach(entry IN LISTS qel_sdk_parts)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 name)
  list(GET entry 1 target)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON OUTPUT_NAME qelaudio_${name} EXPORT_NAME ${name}_static)
  target_compile_definitions(${target} PRIVATE QEL_BUILDING_LIBRARY INTERFACE QEL_STATIC)
  target_include_directories(${target} INTERFACE
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}> $<INSTALL_INTERFACE:${QEL_INSTALL_INCLUDEDIR}>)
  list(APPEND qel_sdk_objects $<TARGET_OBJECTS:${target}>)
  list(APPEND qel_sdk_static ${target})
  list(APPEND qel_sdk_names ${name})
endforeach()

add_library(qelaudio SHARED ${qel_sdk_objects})
set_target_properties(qelaudio PROPERTIES
  LINKER_LANGUAGE CXX VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
target_include_directories(qelaudio INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}> $<INSTALL_INTERFACE:${QEL_INSTALL_INCLUDEDIR}>)
target_link_libraries(qelaudio PRIVATE Threads::Threads)
if(TARGET qel_playback)
  target_link_libraries(qelaudio PRIVATE SampleRate::SampleRate)
  if(NOT WIN32)
    target_link_libraries(qelaudio PRIVATE PortAudio::PortAudio)
  endif()
endif()
# Windows: the system libraries the platform objects import (platform/CMakeLists.txt).
if(WIN32)
  get_target_property(qel_platform_system qel_platform INTERFACE_LINK_LIBRARIES)
  list(FILTER qel_platform_system INCLUDE REGEX "^(winmm|shell32|ole32|uuid|advapi32|dsound|dxguid)$")
  target_link_libraries(qelaudio PRIVATE ${qel_platform_system})
endif()
# Everything the objects use is named, so the library loads on its own.
if(NOT QEL_SANITIZE AND NOT QEL_TSAN AND NOT QEL_FUZZ)
  target_link_options(qelaudio PRIVATE LINKER:--no-undefined)
endif()

install(TARGETS qelaudio EXPORT qelaudioTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(TARGETS ${qel_sdk_static} EXPORT qelaudioStaticTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(EXPORT qelaudioTargets NAMESPACE qelaudio:: DESTINATION ${QEL_INSTALL_CMAKEDIR} COMPONENT dev)
install(EXPORT qelaudioStaticTargets NAMESPACE qelaudio:: DESTINATION ${QEL_INSTALL_CMAKEDIR} COMPONENT dev)

set(QEL_SDK_SOUND OFF)
if(TARGET qel_playback)
  set(QEL_SDK_SOUND ON)
endif()
set(QEL_SDK_PARTS ${qel_sdk_names})
configure_package_config_file(cmake/qelaudioConfig.cmake.in ${PROJECT_BINARY_DIR}/sdk/qelaudioConfig.cmake
  INSTALL_DESTINATION ${QEL_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/sdk/qelaudioConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/sdk/qelaudioConfig.cmake ${PROJECT_BINARY_DIR}/sdk/qelaudioConfigVersion.cmake
              cmake/FindPortAudio.cmake cmake/FindSampleRate.cmake
        DESTINATION ${QEL_INSTALL_CMAKEDIR} COMPONENT dev)

# pkg-config: qelaudio (the shared library) and qelaudio-static (the archives).
set(QEL_PC_STATIC_LIBS)
foreach(name IN LISTS qel_sdk_names)
  string(APPEND QEL_PC_STATIC_LIBS " -lqelaudio_${name}")
endforeach()
set(QEL_PC_REQUIRES_PRIVATE)
if(QEL_SDK_SOUND)
  set(QEL_PC_REQUIRES_PRIVATE "portaudio-2.0 samplerate")
endif()
# Relocatable: the prefix is found from the file's own place.
file(RELATIVE_PATH QEL_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
foreach(pc qelaudio qelaudio-static)
  configure_file(cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/sdk/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/sdk/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endforeach()
