# Fails when the library's sources break the layering of cmake/Layers.cmake:
# a file of src/ that belongs to no layer, an include that does not name its
# header by the path from src/ (relative and same-directory spellings would
# step around the include roots), or an include of a header outside the
# including layer's reach. Run with -DSOURCE_DIR and -DBINARY_DIR.
cmake_minimum_required(VERSION 3.25)
include(${BINARY_DIR}/layers/manifest.cmake)

file(GLOB_RECURSE all RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp)
set(faults "")
foreach(rel ${all})
  string(MAKE_C_IDENTIFIER "${rel}" id)
  set(layer "${LAYER_OF_${id}}")
  if(NOT layer)
    list(APPEND faults "src/${rel}: belongs to no layer")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/src/${rel} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" target "${line}")
    if(target MATCHES "^drvfb/" AND EXISTS ${SOURCE_DIR}/include/${target})
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "${target}" tid)
    set(owner "${LAYER_OF_${tid}}")
    if(NOT owner OR target MATCHES "\\.\\." OR NOT target MATCHES "/")
      list(APPEND faults "src/${rel}: include \"${target}\" does not name a library header by its path from src/")
    elseif(NOT owner IN_LIST REACH_${layer})
      list(APPEND faults "src/${rel}: layer ${layer} may not include \"${target}\" (layer ${owner})")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "layering broken:\n  ${text}")
endif()
