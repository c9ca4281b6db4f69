# velmora_compiled_pictures(target SVG_DIR dir PICTURES list... [EXTRA_QRC text]): renders each
# SVG source to a PNG of the size the layout needs and compiles them into an object library
# `target` (linked as objects, so that a static library that uses them keeps their registration).
# PICTURES holds four columns: source, resource path (below ":/"), width, height. EXTRA_QRC adds
# further <file> lines to the resource file.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)

function(velmora_compiled_pictures target)
  cmake_parse_arguments(P "" "SVG_DIR;EXTRA_QRC" "PICTURES" ${ARGN})
  set(picture_dir ${CMAKE_CURRENT_BINARY_DIR}/pictures)
  set(qrc_files "")
  set(pictures "")
  list(LENGTH P_PICTURES n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 4)
    math(EXPR i_path "${i} + 1")
    math(EXPR i_w "${i} + 2")
    math(EXPR i_h "${i} + 3")
    list(GET P_PICTURES ${i} svg)
    list(GET P_PICTURES ${i_path} path)
    list(GET P_PICTURES ${i_w} w)
    list(GET P_PICTURES ${i_h} h)
    set(src ${P_SVG_DIR}/${svg})
    set(out ${picture_dir}/${path})
    get_filename_component(out_dir ${out} DIRECTORY)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${RSVG_CONVERT} -w ${w} -h ${h} -o ${out} ${src}
      DEPENDS ${src}
      COMMENT "Rendering ${path}" VERBATIM)
    list(APPEND pictures ${out})
    string(APPEND qrc_files "    <file alias=\"${path}\">${out}</file>\n")
  endforeach()
  set(qrc ${CMAKE_CURRENT_BINARY_DIR}/${target}.qrc)
  file(WRITE ${qrc}.new
    "<!DOCTYPE RCC><RCC version=\"1.0\">\n  <qresource prefix=\"/\">\n${qrc_files}"
    "${P_EXTRA_QRC}  </qresource>\n</RCC>\n")
  file(COPY_FILE ${qrc}.new ${qrc} ONLY_IF_DIFFERENT)
  qt5_add_resources(qrc_cpp ${qrc})
  add_custom_target(${target}_png DEPENDS ${pictures})
  add_library(${target} OBJECT ${qrc_cpp})
  target_link_libraries(${target} PRIVATE Qt5::Core)
  add_dependencies(${target} ${target}_png)
endfunction()
