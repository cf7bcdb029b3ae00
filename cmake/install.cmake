# Installation: the four programs, the libraries with their public headers,
# and a CMake package so that another project can
#   find_package(scnworld)
#   target_link_libraries(app PRIVATE scnworld::scene scnworld::world)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(scnworld_libraries common scene colour world_core world scene_to_world world_to_scene)
set(scnworld_include_dir ${CMAKE_INSTALL_INCLUDEDIR}/scnworld)

# Headers are included as "scene/scene_reader.h" and the like, from the
# source tree when building and from include/scnworld when installed.
foreach(lib IN LISTS scnworld_libraries)
  set_property(TARGET ${lib} PROPERTY INTERFACE_INCLUDE_DIRECTORIES
               "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>"
               "$<INSTALL_INTERFACE:${scnworld_include_dir}>")
endforeach()
set_property(TARGET common APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES
             "$<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/generated>")

install(TARGETS ${scnworld_libraries} EXPORT scnworldTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${scnworld_include_dir})
# The public headers of each folder, named one by one so that a header
# that goes missing stops the configuration instead of the install.
set(scnworld_headers_common ascii.h byte_chunk.h diagnostics.h file_status.h heap_warmup.h number_text.h output_file.h
    reader_message.h real_text.h text_input.h triangulate.h)
set(scnworld_headers_scene facet_relocation.h identifier_map.h read_diagnostics.h scene_lines.h
    scene_model.h scene_reader.h scene_scanner.h scene_tags.h scene_text.h scene_writer.h
    value_reader.h)
set(scnworld_headers_colour colour.h)
set(scnworld_headers_world dos_path.h export_tag.h fig_loader.h fixed.h load_report.h
    number_fields.h object.h plg_loader.h plg_shapes.h record_store.h segment.h segment_index.h surface.h wld_reader.h
    world.h)
set(scnworld_headers_scene_to_world plg_writer.h world_writer.h)
set(scnworld_headers_world_to_scene scene_export.h)
foreach(dir common scene colour world scene_to_world world_to_scene)
  set(headers "")
  foreach(header IN LISTS scnworld_headers_${dir})
    set(path ${PROJECT_SOURCE_DIR}/${dir}/${header})
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "public header ${dir}/${header} is missing")
    endif()
    list(APPEND headers ${path})
  endforeach()
  install(FILES ${headers} DESTINATION ${scnworld_include_dir}/${dir})
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/generated/common/version.h
        DESTINATION ${scnworld_include_dir}/common)

install(EXPORT scnworldTargets NAMESPACE scnworld::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/scnworld)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/scnworldConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/scnworldConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/scnworld)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/scnworldConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/scnworldConfig.cmake
              ${PROJECT_BINARY_DIR}/scnworldConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/scnworld)
