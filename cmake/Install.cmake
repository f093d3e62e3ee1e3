# Headers as <AR/...>, the static and shared libraries, the run-time files,
# a CMake package and pkg-config files.
include(CMakePackageConfigHelpers)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/AR DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The files the programs' defaults name, whichever programs this build makes.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/Data/ DESTINATION ${CMAKE_INSTALL_DATADIR}/velmora/Data)

set(velmora_installed_targets velmora_core velmora_core_shared)
foreach(layer velmora_gl velmora_video)
  if(TARGET ${layer})
    list(APPEND velmora_installed_targets ${layer} ${layer}_shared)
  endif()
endforeach()
install(TARGETS ${velmora_installed_targets} EXPORT velmoraTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

set(velmora_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/velmora)
install(EXPORT velmoraTargets NAMESPACE velmora:: DESTINATION ${velmora_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/velmoraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/velmoraConfig.cmake INSTALL_DESTINATION ${velmora_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/velmoraConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/velmoraConfig.cmake
              ${PROJECT_BINARY_DIR}/velmoraConfigVersion.cmake
        DESTINATION ${velmora_cmake_dir})

# The pkg-config files locate the tree from their own place, so an installed
# tree works wherever --prefix put it.
file(RELATIVE_PATH velmora_pc_to_prefix /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" velmora_pc_to_prefix "${velmora_pc_to_prefix}")
set(VELMORA_PC_PREFIX "\${pcfiledir}/${velmora_pc_to_prefix}")
foreach(pc_name velmora velmora-gl velmora-video)
  string(REPLACE "velmora-" "velmora_" pc_target ${pc_name})
  if(pc_name STREQUAL "velmora")
    set(pc_target velmora_core)
  endif()
  if(TARGET ${pc_target})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc_name}.pc.in
                   ${PROJECT_BINARY_DIR}/${pc_name}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/${pc_name}.pc
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  endif()
endforeach()
