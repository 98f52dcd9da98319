# Builds the guest's initramfs (cmake -P): the init at /init, the programs in /bin, and the
# i386 run-time they load (the library, the C library, the C++ run-time of the tool, ...) with
# the loader, as the i386 loader resolves them on this machine.
#
#   -DSTAGE=DIR        where the tree is put together (emptied first)
#   -DOUTPUT=FILE      the cpio archive (newc) to write
#   -DCPIO=PATH        the cpio program
#   -DLOADER=PATH      the i386 dynamic loader (the toolchain's ld-linux.so.2)
#   -DINIT=PATH        the static init
#   -DPROGRAMS=LIST    dynamically linked programs for /bin, each NAME=PATH
#   -DSTATICS=LIST     static programs for /bin, each NAME=PATH
#   -DLIBRARIES=LIST   shared objects that programs load by name (with dlopen), each a PATH
#   -DSHELL=PATH       optional: a shell (busybox) for /bin/sh, taken only when static
#   -DREADELF=PATH     readelf, to tell whether SHELL is static
#   -DOBJCOPY=PATH     optional: objcopy, to leave the debugging sections out (the guest's
#                      memory holds the whole archive, and smaller unpacks faster)

cmake_minimum_required(VERSION 3.25)

foreach(variable STAGE OUTPUT CPIO LOADER INIT PROGRAMS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "initramfs.cmake: ${variable} is not set")
  endif()
endforeach()

# Every i386 library folder the loader may search points at one folder, so that the guest
# finds the libraries whichever way the i386 C library is laid out here (multiarch or lib32).
set(libdir lib/i386-linux-gnu)

file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/bin ${STAGE}/${libdir} ${STAGE}/usr/lib ${STAGE}/dev ${STAGE}/proc ${STAGE}/sys ${STAGE}/tmp ${STAGE}/run)
file(CREATE_LINK ../../${libdir} ${STAGE}/usr/lib/i386-linux-gnu SYMBOLIC)
file(CREATE_LINK ${libdir} ${STAGE}/lib32 SYMBOLIC)
file(CREATE_LINK ../${libdir} ${STAGE}/usr/lib32 SYMBOLIC)

# A file copied under its link name, with the content it points to.
function(place source destination)
  get_filename_component(real ${source} REALPATH)
  if(NOT EXISTS ${real})
    message(FATAL_ERROR "initramfs.cmake: ${source} does not exist")
  endif()
  if(DEFINED OBJCOPY AND EXISTS "${OBJCOPY}")
    execute_process(COMMAND ${OBJCOPY} --strip-debug ${real} ${destination} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "initramfs.cmake: objcopy cannot copy ${real}")
    endif()
  else()
    file(COPY_FILE ${real} ${destination})
  endif()
  file(CHMOD ${destination} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE)
endfunction()

# The shared objects an i386 program or library loads, as "PATH" lines of the loader's list.
set(needed)
function(collect object)
  execute_process(COMMAND ${LOADER} --list ${object} RESULT_VARIABLE result OUTPUT_VARIABLE listing
                  ERROR_VARIABLE problem)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "initramfs.cmake: the i386 loader cannot list what ${object} needs: ${problem}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line ${lines})
    if(line MATCHES "not found")
      message(FATAL_ERROR "initramfs.cmake: ${object}: ${line}")
    elseif(line MATCHES "=> (/[^ ]+) \\(")
      list(APPEND needed ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(needed ${needed} PARENT_SCOPE)
endfunction()

place(${INIT} ${STAGE}/init)
foreach(entry ${STATICS})
  string(REGEX MATCH "^([^=]+)=(.+)$" matched ${entry})
  place(${CMAKE_MATCH_2} ${STAGE}/bin/${CMAKE_MATCH_1})
endforeach()
foreach(entry ${PROGRAMS})
  string(REGEX MATCH "^([^=]+)=(.+)$" matched ${entry})
  place(${CMAKE_MATCH_2} ${STAGE}/bin/${CMAKE_MATCH_1})
  collect(${CMAKE_MATCH_2})
endforeach()
foreach(library ${LIBRARIES})
  list(APPEND needed ${library})
  collect(${library})
endforeach()
list(REMOVE_DUPLICATES needed)
foreach(library ${needed})
  get_filename_component(name ${library} NAME)
  place(${library} ${STAGE}/${libdir}/${name})
endforeach()
# The loader, at the path that i386 programs name.
place(${LOADER} ${STAGE}/lib/ld-linux.so.2)
if(DEFINED SHELL AND EXISTS "${SHELL}" AND DEFINED READELF)
  execute_process(COMMAND ${READELF} -l ${SHELL} OUTPUT_VARIABLE headers ERROR_QUIET)
  if(headers MATCHES "Requesting program interpreter")
    message(STATUS "initramfs.cmake: ${SHELL} is not static; the guest gets no shell")
  else()
    place(${SHELL} ${STAGE}/bin/sh)
  endif()
endif()

# The archive: everything owned by root, in a fixed order.
file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${STAGE} ${STAGE}/*)
list(SORT entries)
string(REPLACE ";" "\n" list "${entries}")
file(WRITE ${STAGE}.list "${list}\n")
execute_process(COMMAND ${CPIO} --quiet -o -H newc -R 0:0 --reproducible -O ${OUTPUT}
                WORKING_DIRECTORY ${STAGE} INPUT_FILE ${STAGE}.list RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "initramfs.cmake: cpio failed")
endif()
