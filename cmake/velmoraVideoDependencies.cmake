# velmora::video links GStreamer through these pkg-config targets.
find_dependency(PkgConfig)
pkg_check_modules(VELMORA_GST QUIET IMPORTED_TARGET gstreamer-1.0)
pkg_check_modules(VELMORA_GST_VIDEO QUIET IMPORTED_TARGET gstreamer-video-1.0)
if(NOT VELMORA_GST_FOUND OR NOT VELMORA_GST_VIDEO_FOUND)
  set(velmora_FOUND FALSE)
  set(velmora_NOT_FOUND_MESSAGE
      "velmora::video needs gstreamer-1.0 and gstreamer-video-1.0 through pkg-config")
endif()
