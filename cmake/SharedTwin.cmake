# velmora_add_shared_twin(<static target> <shared target> <export name>)
# Each library is built once, position-independent, into its static archive;
# its shared twin links the same objects into a library of the same name, with
# a soname from the project's major version and only the public C interface
# exported. Callers add the twin's own include directories and dependencies.
set(velmora_public_symbols ${PROJECT_SOURCE_DIR}/lib/SRC/public_symbols.map)

function(velmora_add_shared_twin static_target shared_target export_name)
  add_library(${shared_target} SHARED $<TARGET_OBJECTS:${static_target}>)
  add_library(velmora::${export_name} ALIAS ${shared_target})
  get_target_property(output_name ${static_target} OUTPUT_NAME)
  set_target_properties(${shared_target} PROPERTIES
    OUTPUT_NAME ${output_name} EXPORT_NAME ${export_name}
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS ${velmora_public_symbols} INSTALL_RPATH "${velmora_library_rpath}")
  target_link_options(${shared_target} PRIVATE LINKER:--version-script=${velmora_public_symbols})
endfunction()
