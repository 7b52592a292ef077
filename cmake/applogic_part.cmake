# applogic_part(name SOURCES files... [LINKS targets...])
# A static library of a few app logic sources (relative to the calling folder) with the
# libraries they need, linked publicly so that whatever links the part gets them too. The
# sources are gathered in applogic_part_sources, so that the app libraries' globs leave them
# out rather than compile them a second time.
function(applogic_part name)
  cmake_parse_arguments(P "" "" "SOURCES;LINKS" ${ARGN})
  list(TRANSFORM P_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  add_library(${name} STATIC ${P_SOURCES})
  if(P_LINKS)
    target_link_libraries(${name} PUBLIC ${P_LINKS})
  endif()
  set(applogic_part_sources ${applogic_part_sources} ${P_SOURCES} PARENT_SCOPE)
endfunction()
