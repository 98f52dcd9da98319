# Installation (cmake --install BUILD [--prefix P], DESTDIR from the environment):
#   lib/i386-linux-gnu/             liblxtixor.so, libtixorsim.so (the simulator)
#   lib/i386-linux-gnu/pkgconfig/   lxtixor.pc
#   include/                        lxtixor.h, lxtixor.hpp, tixorsim.h
#   share/cmake/lxtixor/            find_package(lxtixor): lxtixor::lxtixor, lxtixor::tixorsim
#   share/lxtixor/pascal/           lxtixor.pas, the Pascal unit as source (fpc -Fu...)
#   share/doc/lxtixor/              README.md, examples/ (the example hosts, as sources)
#   share/man/man3/lxtixor.3        share/man/man1/tixor.1, and bin/tixor, the tool
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# LXTIXOR_INSTALL_LIBDIR (the i386 multiarch folder) is set by the top-level CMakeLists.txt.
set(lxtixor_pkgconfigdir ${LXTIXOR_INSTALL_LIBDIR}/pkgconfig)
# The CMake package goes to share/, where a project configured for x86_64 finds it as well and
# is told to use -m32, instead of not finding the package at all.
set(lxtixor_cmakedir ${CMAKE_INSTALL_DATADIR}/cmake/lxtixor)
set(lxtixor_pascaldir ${CMAKE_INSTALL_DATADIR}/lxtixor/pascal)
set(lxtixor_generated ${CMAKE_BINARY_DIR}/install)

install(TARGETS lxtixor tixorsim LIBRARY DESTINATION ${LXTIXOR_INSTALL_LIBDIR})

install(FILES ${PROJECT_SOURCE_DIR}/include/lxtixor.h ${PROJECT_SOURCE_DIR}/include/lxtixor.hpp
        ${PROJECT_SOURCE_DIR}/sim/tixorsim.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The Pascal unit as source, whether or not this build compiles it (LXTIXOR_BUILD_PASCAL).
install(FILES ${PROJECT_SOURCE_DIR}/pascal/lxtixor.pas DESTINATION ${lxtixor_pascaldir})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/readswitch.c ${PROJECT_SOURCE_DIR}/examples/readswitch.cpp
        ${PROJECT_SOURCE_DIR}/examples/readswitch.pas
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/readswitch.py DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

install(FILES ${PROJECT_SOURCE_DIR}/man/lxtixor.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
# The tool finds the installed library next to it, without ldconfig.
set_target_properties(tixor PROPERTIES INSTALL_RPATH "$ORIGIN/../${LXTIXOR_INSTALL_LIBDIR}")
install(TARGETS tixor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/tixor.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# pkg-config. The prefix is only known for sure at install time (cmake --install --prefix,
# make install PREFIX=...), so the file is written then, into the build tree, and installed.
# Under DESTDIR, point PKG_CONFIG_SYSROOT_DIR at it.
file(WRITE ${lxtixor_generated}/lxtixor.pc.in [=[
prefix=@prefix@
libdir=${prefix}/@LXTIXOR_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: lxtixor
Description: TIXOR interface on LPT1 through /dev/port (i386: build the host with -m32)
Version: @PROJECT_VERSION@
Cflags: -m32 -I${includedir}
Libs: -m32 -L${libdir} -llxtixor
]=])
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(LXTIXOR_INSTALL_LIBDIR \"${LXTIXOR_INSTALL_LIBDIR}\")
  set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${lxtixor_generated}/lxtixor.pc.in\" \"${lxtixor_generated}/lxtixor.pc\" @ONLY)
")
install(FILES ${lxtixor_generated}/lxtixor.pc DESTINATION ${lxtixor_pkgconfigdir})

# The CMake package, relocatable: it finds the prefix from its own place.
file(WRITE ${lxtixor_generated}/lxtixorConfig.cmake.in [=[
# find_package(lxtixor) gives
#   lxtixor::lxtixor   liblxtixor.so with lxtixor.h (and lxtixor.hpp)
#   lxtixor::tixorsim  the simulator libtixorsim.so with tixorsim.h, for tests of hosts
# Both are i386: the project that finds them is built with -m32 itself, for instance
#   cmake -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 ...
@PACKAGE_INIT@

if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(lxtixor_FOUND FALSE)
  set(lxtixor_NOT_FOUND_MESSAGE
      "liblxtixor.so is an i386 library, but this project is configured for ${CMAKE_SIZEOF_VOID_P}-byte pointers: configure it with -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 (in a fresh build folder)")
  return()
endif()

set_and_check(lxtixor_INCLUDE_DIR "@PACKAGE_CMAKE_INSTALL_INCLUDEDIR@")
set_and_check(_lxtixor_libdir "@PACKAGE_LXTIXOR_INSTALL_LIBDIR@")

foreach(_lxtixor_name lxtixor tixorsim)
  if(NOT TARGET lxtixor::${_lxtixor_name})
    add_library(lxtixor::${_lxtixor_name} SHARED IMPORTED)
    set_target_properties(lxtixor::${_lxtixor_name} PROPERTIES
      IMPORTED_LOCATION "${_lxtixor_libdir}/lib${_lxtixor_name}.so"
      IMPORTED_SONAME "lib${_lxtixor_name}.so"
      INTERFACE_INCLUDE_DIRECTORIES "${lxtixor_INCLUDE_DIR}"
      INTERFACE_COMPILE_OPTIONS "-m32"
      INTERFACE_LINK_OPTIONS "-m32")
  endif()
endforeach()
unset(_lxtixor_name)
unset(_lxtixor_libdir)
check_required_components(lxtixor)
]=])
configure_package_config_file(${lxtixor_generated}/lxtixorConfig.cmake.in
  ${lxtixor_generated}/lxtixorConfig.cmake
  INSTALL_DESTINATION ${lxtixor_cmakedir}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR LXTIXOR_INSTALL_LIBDIR)
# The pointer size is checked by the package itself, with a message that says what to do.
write_basic_package_version_file(${lxtixor_generated}/lxtixorConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${lxtixor_generated}/lxtixorConfig.cmake ${lxtixor_generated}/lxtixorConfigVersion.cmake
        DESTINATION ${lxtixor_cmakedir})
