# What a Windows program of this project needs beside it to start: the MinGW C++ runtime, the Qt
# and QtKeychain DLLs and the Qt plugins. The build folder's bin/ gets the same layout as the
# installed program (packaging/CMakeLists.txt), so tests under Wine find everything there and
# nothing on a PATH by chance.

# The compiler's own runtime, which Qt's DLLs need as well and no imported target names.
set(VANTREL_MINGW_RUNTIME)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
  endif()
  list(APPEND VANTREL_MINGW_RUNTIME "${path}")
endforeach()

# The plugins the program loads, as <folder>/<Qt target>: the platform, the native style, TLS
# through Windows' own Schannel, and JPEG for the scan's preview (Qt reads PNG itself).
set(VANTREL_QT_PLUGINS
  platforms/QWindowsIntegrationPlugin styles/QWindowsVistaStylePlugin
  tls/QSchannelBackendPlugin imageformats/QJpegPlugin)
# The tests draw offscreen.
set(vantrel_test_plugins platforms/QOffscreenIntegrationPlugin)

# Copies the runtime next to the programs in bin/; `target` depends on it being there.
function(vantrel_windows_runtime target)
  if(NOT TARGET vantrel_windows_runtime)
    set(bin "${CMAKE_BINARY_DIR}/bin")
    set(commands COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VANTREL_MINGW_RUNTIME} "${bin}")
    foreach(library Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network Qt6::Test
                    Qt6Keychain::Qt6Keychain)
      list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_if_different
                           "$<TARGET_FILE:${library}>" "${bin}")
    endforeach()
    foreach(plugin ${VANTREL_QT_PLUGINS} ${vantrel_test_plugins})
      cmake_path(GET plugin PARENT_PATH kind)
      cmake_path(GET plugin FILENAME name)
      list(APPEND commands
        COMMAND ${CMAKE_COMMAND} -E make_directory "${bin}/plugins/${kind}"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different "$<TARGET_FILE:Qt6::${name}>"
                "${bin}/plugins/${kind}")
    endforeach()
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_if_different
                         "${PROJECT_SOURCE_DIR}/packaging/windows/qt.conf" "${bin}")
    add_custom_target(vantrel_windows_runtime ${commands} VERBATIM)
  endif()
  add_dependencies(${target} vantrel_windows_runtime)
endfunction()
