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
foreach(lib IN LISTS scnworld_libraries)
  file(GLOB headers ${PROJECT_SOURCE_DIR}/${lib}/*.h)
  install(FILES ${headers} DESTINATION ${scnworld_include_dir}/${lib})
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
