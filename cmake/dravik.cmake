# dravik_component(target dir): a static PIC library of every .cpp below dir (compiled
# once, linked into each of the four libraries and into the tests). A folder with no
# sources yet gives an interface library so that the link lines stay the same.
function(dravik_component target dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.cc)
  list(FILTER sources EXCLUDE REGEX "/scanner/levels/")
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
    target_link_libraries(${target} PUBLIC dravik_flags nlohmann_json::nlohmann_json)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE dravik_flags nlohmann_json::nlohmann_json)
  endif()
endfunction()

# dravik_level(level dir): the level's own translation units (its build definition and
# the versions of the functions it re-versions) as an object library, and the shared
# library libdravik_<level> that links them with the shared components. The object
# library is also what tests link to get one build's selection of versions.
function(dravik_level level dir)
  file(GLOB level_sources CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/scanner/levels/${level}.cpp
       ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  list(REMOVE_DUPLICATES level_sources)
  add_library(dravik_level_${level} OBJECT ${level_sources})
  target_link_libraries(dravik_level_${level} PUBLIC dravik_scanner_core)

  add_library(dravik_${level} SHARED $<TARGET_OBJECTS:dravik_level_${level}>)
  target_link_libraries(dravik_${level} PRIVATE
    "$<LINK_GROUP:RESCAN,dravik_scanner_core,dravik_recovery_core,dravik_native_core,dravik_multiformat,dravik_common>"
    dravik_flags)
  target_link_options(dravik_${level} PRIVATE
    -Wl,--version-script=${CMAKE_SOURCE_DIR}/scanner/exports.map
    -Wl,-Bsymbolic -Wl,--gc-sections)
  if(NOT DRAVIK_SANITIZE AND NOT DRAVIK_TSAN)
    target_link_options(dravik_${level} PRIVATE -Wl,-z,defs)
  endif()
  set_target_properties(dravik_${level} PROPERTIES
    LINK_DEPENDS ${CMAKE_SOURCE_DIR}/scanner/exports.map)
endfunction()

# Component dependencies (PUBLIC for static libraries, INTERFACE for empty ones).
function(dravik_link_component target dep)
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${target} INTERFACE ${dep})
  else()
    target_link_libraries(${target} PUBLIC ${dep})
  endif()
endfunction()
