# The library's layers. Each is a static library with an include root of its
# own: a directory in the build tree that holds links to that layer's headers
# only, under their source paths ("raster/blit.h"). A layer reaches another
# layer's headers only by linking it, so an include across a forbidden edge
# does not compile. Layers are declared bottom-up and may link only layers
# declared before them, so the graph has no cycle.
#
#   drv_layer(NAME DIR dir FILES f... [ELSEWHERE f...] DEPS layer...)
#
# FILES are names relative to src/DIR (globs allowed); DEPS name layers.
# ELSEWHERE names the layer's sources that only another target system builds
# (the other operating system's platform code): they are not compiled here,
# but they belong to the layer, so the layering check covers them too.
set(DRV_LAYERS "")
set(DRV_LAYER_MANIFEST ${CMAKE_BINARY_DIR}/layers/manifest.cmake)
file(REMOVE ${DRV_LAYER_MANIFEST})

function(drv_layer name)
  cmake_parse_arguments(L "" "DIR" "FILES;ELSEWHERE;DEPS" ${ARGN})
  set(sources "")
  set(headers "")
  foreach(pattern ${L_FILES})
    file(GLOB matched CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${L_DIR}/${pattern})
    if(NOT matched)
      message(FATAL_ERROR "layer ${name}: no file matches src/${L_DIR}/${pattern}")
    endif()
    foreach(file ${matched})
      if(file MATCHES "\\.h$")
        list(APPEND headers ${file})
      else()
        list(APPEND sources ${file})
      endif()
    endforeach()
  endforeach()
  set(elsewhere "")
  foreach(pattern ${L_ELSEWHERE})
    file(GLOB matched CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${L_DIR}/${pattern})
    if(NOT matched)
      message(FATAL_ERROR "layer ${name}: no file matches src/${L_DIR}/${pattern}")
    endif()
    list(APPEND elsewhere ${matched})
  endforeach()
  foreach(dep ${L_DEPS})
    if(NOT dep IN_LIST DRV_LAYERS)
      message(FATAL_ERROR "layer ${name} links ${dep}, which is not a layer below it")
    endif()
  endforeach()

  set(root ${CMAKE_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${L_DIR})
  foreach(header ${headers})
    get_filename_component(leaf ${header} NAME)
    file(CREATE_LINK ${header} ${root}/${L_DIR}/${leaf} SYMBOLIC)
  endforeach()

  add_library(drvfb_${name} STATIC ${sources} ${headers})
  target_include_directories(drvfb_${name} PUBLIC ${root} ${PROJECT_SOURCE_DIR}/include)
  target_compile_options(drvfb_${name} PRIVATE ${DRV_WARNINGS} ${DRV_LIB_FLAGS})
  target_compile_definitions(drvfb_${name} PRIVATE DRVFB_BUILDING_LIBRARY)
  foreach(dep ${L_DEPS})
    target_link_libraries(drvfb_${name} PUBLIC drvfb_${dep})
  endforeach()
  # The reach of a layer: itself and everything below it that it links.
  set(reach ${name})
  foreach(dep ${L_DEPS})
    list(APPEND reach ${DRV_REACH_${dep}})
  endforeach()
  list(REMOVE_DUPLICATES reach)
  set(DRV_REACH_${name} ${reach} PARENT_SCOPE)
  file(APPEND ${DRV_LAYER_MANIFEST} "set(REACH_${name} ${reach})\n")
  foreach(file ${sources} ${headers} ${elsewhere})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/src ${file})
    string(MAKE_C_IDENTIFIER "${rel}" id)
    file(APPEND ${DRV_LAYER_MANIFEST} "set(LAYER_OF_${id} ${name})\nlist(APPEND LAYER_FILES ${rel})\n")
  endforeach()
  list(APPEND DRV_LAYERS ${name})
  set(DRV_LAYERS ${DRV_LAYERS} PARENT_SCOPE)
endfunction()
