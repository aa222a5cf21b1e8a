# Builds the web client into OUT: the generated TypeScript glue, then `vite build`.
#   cmake -DWEBCLIENT=<desktop/webclient> -DROOT=<source root> -DOUT=<folder> -P build_webclient.cmake
if(NOT EXISTS "${WEBCLIENT}/node_modules/.bin/vite")
  message(FATAL_ERROR "The web client's packages are missing (${WEBCLIENT}/node_modules): "
                      "run scripts/setup.sh (npm ci in desktop/webclient)")
endif()
execute_process(
  COMMAND python3 "${ROOT}/tools/idlgen/ts_emit.py" --root "${ROOT}" --out "${WEBCLIENT}/src/generated"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Generating the web client's TypeScript glue failed")
endif()
execute_process(
  COMMAND "${WEBCLIENT}/node_modules/.bin/vite" build --logLevel warn --outDir "${OUT}" --emptyOutDir
  WORKING_DIRECTORY "${WEBCLIENT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "vite build of the web client failed")
endif()
# The built page loads the host's script first and nothing from another origin.
file(READ "${OUT}/index.html" page)
string(FIND "${page}" "<script src=\"host/external.js\"></script>" host_at)
string(FIND "${page}" "<script type=\"module\"" bundle_at)
if(host_at LESS 0 OR bundle_at LESS host_at)
  message(FATAL_ERROR "The built index.html does not load host/external.js first")
endif()
if(page MATCHES "(src|href)=\"(https?:|//)")
  message(FATAL_ERROR "The built index.html refers to another origin")
endif()
if(NOT EXISTS "${OUT}/host/external.js")
  message(FATAL_ERROR "The build lacks host/external.js")
endif()
