# The front end's build output (frontend/dist, when present) becomes the
# embedded asset table, Brotli-compressed at build time. Without it the table
# holds the placeholder page kept in frontend/placeholder.
add_executable(vorelle_asset_pack
  ${CMAKE_SOURCE_DIR}/scripts/asset_pack.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/assets.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/brotli.cpp)
target_include_directories(vorelle_asset_pack PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vorelle_asset_pack PRIVATE PkgConfig::DEPS)

# Listing frontend/ makes the build look again when dist/ appears or goes.
file(GLOB VORELLE_FRONTEND_DIRS LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/frontend/*)
if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/frontend/dist)
  set(VORELLE_DIST_DIR ${CMAKE_SOURCE_DIR}/frontend/dist)
else()
  set(VORELLE_DIST_DIR ${CMAKE_SOURCE_DIR}/frontend/placeholder)
endif()
file(GLOB_RECURSE VORELLE_DIST_FILES CONFIGURE_DEPENDS ${VORELLE_DIST_DIR}/*)
set(VORELLE_ASSET_TABLE ${CMAKE_BINARY_DIR}/generated/assets_table.cpp)
add_custom_command(
  OUTPUT ${VORELLE_ASSET_TABLE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND vorelle_asset_pack ${VORELLE_DIST_DIR} ${VORELLE_ASSET_TABLE}
  DEPENDS vorelle_asset_pack ${VORELLE_DIST_FILES}
  COMMENT "Packing the front end's assets")
target_sources(vorelle_core PRIVATE ${VORELLE_ASSET_TABLE})
