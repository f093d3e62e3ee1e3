# Installed, our programs find our shared libraries relative to their own
# place, and our libraries find each other beside themselves, so an installed
# tree works wherever --prefix put it. In a library directory the system
# searches anyway (a distribution's /usr) they carry no RPATH. The build
# tree's RPATH is CMake's own.
set(velmora_library_rpath "")
list(FIND CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" velmora_system_libdir)
if(velmora_system_libdir EQUAL -1)
  file(RELATIVE_PATH velmora_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set(CMAKE_INSTALL_RPATH "$ORIGIN/${velmora_bin_to_lib}")
  set(velmora_library_rpath "$ORIGIN")
endif()
