# What a Windows program of this project needs beside it to start: the MinGW C++ runtime, the Qt
# DLLs and the Qt plugins. The build folder's bin/ gets the same layout as the installed program,
# so tests under Wine find everything there and nothing on a PATH by chance.

# The GCC runtime DLLs of the compiler in use, which Qt's DLLs need as well.
set(VANTREL_MINGW_RUNTIME)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
  endif()
  list(APPEND VANTREL_MINGW_RUNTIME "${path}")
endforeach()

# Plugins, by folder: the window system, the offscreen one the tests draw with, the native style,
# and TLS through Windows' own Schannel.
set(VANTREL_QT_PLUGINS
  platforms/qwindows platforms/qoffscreen styles/qwindowsvistastyle tls/qschannelbackend)

set(qt_prefix "${QT6_INSTALL_PREFIX}")
if(NOT qt_prefix)
  get_filename_component(qt_prefix "${Qt6_DIR}/../../.." ABSOLUTE)
endif()
set(VANTREL_QT_PLUGIN_FILES)
foreach(plugin ${VANTREL_QT_PLUGINS})
  set(file "${qt_prefix}/plugins/${plugin}.dll")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "The Windows Qt lacks the plugin ${file}")
  endif()
  list(APPEND VANTREL_QT_PLUGIN_FILES "${file}")
endforeach()
set(VANTREL_QT_BIN "${qt_prefix}/bin")

# Copies the runtime next to the programs in bin/; `target` depends on it being there.
function(vantrel_windows_runtime target)
  if(NOT TARGET vantrel_windows_runtime)
    set(commands COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VANTREL_MINGW_RUNTIME}
                         "${CMAKE_BINARY_DIR}/bin")
    foreach(module Core Gui Widgets Network Test)
      list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_if_different
                           "${VANTREL_QT_BIN}/Qt6${module}.dll" "${CMAKE_BINARY_DIR}/bin")
    endforeach()
    foreach(plugin ${VANTREL_QT_PLUGINS})
      get_filename_component(dir "${plugin}" DIRECTORY)
      list(APPEND commands
        COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/bin/${dir}"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different "${qt_prefix}/plugins/${plugin}.dll"
                "${CMAKE_BINARY_DIR}/bin/${dir}")
    endforeach()
    add_custom_target(vantrel_windows_runtime ${commands} VERBATIM)
  endif()
  add_dependencies(${target} vantrel_windows_runtime)
endfunction()
