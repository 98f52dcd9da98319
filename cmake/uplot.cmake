# uPlot, the chart library of the web page, is built into the service from the folder UPLOT_DIR.
# By default that is the project's cache, which scripts/fetch-uplot.sh fills from the npm
# registry (the version pinned there, checked against its integrity hash) at 'make setup', or
# here when it is missing. A folder of one's own is used as it is when it holds the three files;
# an absent or empty one is filled by the same fetch. One that holds other files is never
# fetched into: the fetch replaces its folder whole.
set(UPLOT_FILES uPlot.iife.min.js uPlot.min.css LICENSE)
set(uplot_named "uPlot.iife.min.js, uPlot.min.css and LICENSE")
set(uplot_fetch ${PROJECT_SOURCE_DIR}/scripts/fetch-uplot.sh)
file(STRINGS ${uplot_fetch} uplot_version REGEX "^version=" LIMIT_COUNT 1)
string(REPLACE "version=" "" uplot_version "${uplot_version}")
set(uplot_cache ${PROJECT_SOURCE_DIR}/.cache/uplot-${uplot_version})
set(UPLOT_DIR ${uplot_cache} CACHE PATH "uPlot's browser build, style sheet and LICENSE (scripts/fetch-uplot.sh)")

function(uplot_missing out)
  set(missing "")
  foreach(file IN LISTS UPLOT_FILES)
    if(NOT EXISTS ${UPLOT_DIR}/${file})
      list(APPEND missing ${file})
    endif()
  endforeach()
  set(${out} "${missing}" PARENT_SCOPE)
endfunction()

uplot_missing(missing)
if(missing)
  string(REPLACE ";" ", " missing "${missing}")
  file(GLOB present ${UPLOT_DIR}/*)
  if(present AND NOT UPLOT_DIR STREQUAL uplot_cache)
    message(FATAL_ERROR "UPLOT_DIR (${UPLOT_DIR}) lacks ${missing}: point it at a folder holding "
                        "${uplot_named}, or at an absent or empty one for uPlot ${uplot_version} to be fetched into")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env UPLOT_CACHE=${UPLOT_DIR} ${uplot_fetch}
                  RESULT_VARIABLE fetched ERROR_VARIABLE why)
  if(NOT fetched EQUAL 0)
    message(FATAL_ERROR "${why}The web page needs uPlot: run 'make setup', or point UPLOT_DIR at a folder holding ${uplot_named}")
  endif()
  uplot_missing(missing)
  if(missing)
    string(REPLACE ";" ", " missing "${missing}")
    message(FATAL_ERROR "${uplot_fetch} ended well but left ${missing} out of UPLOT_DIR (${UPLOT_DIR})")
  endif()
endif()
