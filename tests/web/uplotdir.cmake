# Where the configure takes uPlot from (cmake/uplot.cmake), against a scratch project whose
# scripts/fetch-uplot.sh stands in for the real fetch: like it, it fills UPLOT_CACHE (by default
# the project's own .cache/uplot-VERSION) and counts its runs; set to 'idle' it fills nothing
# and still ends well. Each case runs the module in a cmake of its own, since a refusal ends it.
#   cmake -DMODULE=cmake/uplot.cmake -DSCRATCH=dir -P uplotdir.cmake
file(REMOVE_RECURSE ${SCRATCH})
set(project ${SCRATCH}/project)
file(WRITE ${project}/scripts/fetch-uplot.sh [=[#!/usr/bin/env bash
set -eu
version=9.8.7
top=$(cd "$(dirname "$0")/.." && pwd)
cache=${UPLOT_CACHE:-$top/.cache/uplot-$version}
echo run >>"$top/runs"
[ -e "$top/idle" ] && exit 0
mkdir -p "$cache"
for f in uPlot.iife.min.js uPlot.min.css LICENSE; do echo "$f" >"$cache/$f"; done
]=])
file(CHMOD ${project}/scripts/fetch-uplot.sh PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# check(NAME ok|refused MESSAGE-REGEX RUNS [UPLOT_DIR]): configures, then checks the outcome,
# the message (its line breaks read as spaces), the fetch's runs and, when it went well, the
# three files in UPLOT_DIR.
function(check name want pattern runs)
  file(REMOVE ${project}/runs)
  set(dir ${project}/.cache/uplot-9.8.7)
  set(args -DPROJECT_SOURCE_DIR=${project})
  if(ARGC GREATER 4)
    set(dir ${ARGV4})
    list(APPEND args -DUPLOT_DIR=${dir})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} ${args} -P ${MODULE}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \n]+" " " out "${out}")
  set(ran 0)
  if(EXISTS ${project}/runs)
    file(STRINGS ${project}/runs lines)
    list(LENGTH lines ran)
  endif()
  set(wrong "")
  if(want STREQUAL ok AND NOT result EQUAL 0)
    set(wrong "refused")
  elseif(want STREQUAL refused AND result EQUAL 0)
    set(wrong "went through")
  elseif(NOT out MATCHES "${pattern}")
    set(wrong "said something else")
  elseif(NOT ran EQUAL runs)
    set(wrong "fetched ${ran} times, not ${runs}")
  endif()
  if(want STREQUAL ok AND NOT wrong)
    foreach(file uPlot.iife.min.js uPlot.min.css LICENSE)
      if(NOT EXISTS ${dir}/${file})
        set(wrong "left ${file} out of ${dir}")
      endif()
    endforeach()
  endif()
  if(wrong)
    message(SEND_ERROR "${name}: the configure ${wrong}:\n${out}")
  else()
    message(STATUS "${name}: ok")
  endif()
endfunction()

check(default-cache-filled ok "" 1)
check(default-cache-ready ok "" 0)
check(own-folder-absent ok "" 1 ${SCRATCH}/mine)
check(own-folder-ready ok "" 0 ${SCRATCH}/mine)
file(MAKE_DIRECTORY ${SCRATCH}/empty)
check(own-folder-empty ok "" 1 ${SCRATCH}/empty)
file(WRITE ${SCRATCH}/dist/uPlot.iife.min.js "")
file(WRITE ${SCRATCH}/dist/uPlot.min.css "")
check(own-folder-partial refused
      "UPLOT_DIR \\(${SCRATCH}/dist\\) lacks LICENSE: point it at a folder holding uPlot.iife.min.js, uPlot.min.css and LICENSE"
      0 ${SCRATCH}/dist)
file(WRITE ${project}/idle "")
check(fetch-fills-nothing refused "fetch-uplot.sh ended well but left uPlot.iife.min.js, uPlot.min.css, LICENSE out of UPLOT_DIR" 1 ${SCRATCH}/other)
