# cmake -DSOURCE=<source tree> -DOUT=<resource folder> -P CopyAssets.cmake
# Lays out the resource folder beside the programs: the committed assets, the
# interface icons of the npm icon set under the names of icon-map.txt with the
# set's licence, and the icons of our own drawing.
set(icons_src ${SOURCE}/assets-src/icons)
set(icon_set ${icons_src}/node_modules/lucide-static)
if(NOT EXISTS ${icon_set}/icons)
  message(FATAL_ERROR "The icon set is not installed in ${icons_src}/node_modules: run scripts/install-deps.sh")
endif()

file(REMOVE_RECURSE ${OUT})
file(COPY ${SOURCE}/assets/ DESTINATION ${OUT} PATTERN README.md EXCLUDE)
file(MAKE_DIRECTORY ${OUT}/icons ${OUT}/fonts)

file(STRINGS ${icons_src}/icon-map.txt lines REGEX "^[^#]")
foreach(line ${lines})
  string(REGEX MATCH "^([^ ]+) +([^ ]+)$" pair "${line}")
  if(NOT pair)
    message(FATAL_ERROR "icon-map.txt: cannot read the line \"${line}\"")
  endif()
  set(from ${icon_set}/icons/${CMAKE_MATCH_2})
  if(NOT EXISTS ${from})
    message(FATAL_ERROR "icon-map.txt: the icon set has no ${CMAKE_MATCH_2} for ${CMAKE_MATCH_1}")
  endif()
  configure_file(${from} ${OUT}/icons/${CMAKE_MATCH_1}.svg COPYONLY)
endforeach()
configure_file(${icons_src}/github.svg ${OUT}/icons/github.svg COPYONLY)
configure_file(${icon_set}/LICENSE ${OUT}/icons/LICENSE-lucide-static.txt COPYONLY)
file(TOUCH ${OUT}/.stamp)
