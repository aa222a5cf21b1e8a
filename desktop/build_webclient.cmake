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
