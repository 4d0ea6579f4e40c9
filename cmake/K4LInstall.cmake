# Installing K4L on Linux the way Linux plug-ins install: `cmake --install build` (honouring
# CMAKE_INSTALL_PREFIX, --prefix and DESTDIR; --strip strips the binaries) puts
#
#   lib/lv2/K4L.lv2                                 the LV2 bundle
#   lib/vst3/K4L.vst3                               the VST3 bundle
#   bin/k4l                                         the Standalone app
#   bin/k4l-render                                  the command-line renderer
#   share/applications/audio.nuvaro.k4l.desktop     the app's desktop entry
#   share/icons/hicolor/NxN/apps/audio.nuvaro.k4l.png   its icon
#   share/man/man1/k4l.1.gz, k4l-render.1.gz        the manual pages
#   share/doc/k4l/copyright, changelog.gz           the licences and the release notes
#
# under the prefix, and `cpack -G DEB` in the build folder makes the Debian package k4l of them
# (prefix /usr, stripped binaries, dependencies from dpkg-shlibdeps).

include (GNUInstallDirs)

set (K4L_APP_ID "audio.nuvaro.k4l")
set (K4L_PACKAGE_MAINTAINER "Nuvaro <packages@nuvaro.audio>" CACHE STRING
     "The Debian package's maintainer, \"Name <address>\"")

# Hosts search lib/lv2 and lib/vst3 under /usr and /usr/local, never a multiarch folder below
# lib; a user install under ~/.local needs the bundles linked into ~/.lv2 and ~/.vst3 (README).
set (K4L_INSTALL_LV2DIR "lib/lv2" CACHE STRING "Folder for the LV2 bundle, relative to the prefix")
set (K4L_INSTALL_VST3DIR "lib/vst3" CACHE STRING "Folder for the VST3 bundle, relative to the prefix")
set (K4L_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/k4l")

set (CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
     OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set (k4l_artefacts "${CMAKE_BINARY_DIR}/K4L_artefacts/$<CONFIG>")
set (k4l_packaging "${CMAKE_BINARY_DIR}/packaging")

# Strips an installed binary (path relative to the prefix) when the install is asked to strip:
# `cmake --install --strip` and CPack (CPACK_STRIP_FILES) do. The plug-in bundles and the
# renamed app are installed as files, which CMake's own stripping does not reach, and CMake's
# stripping leaves the compiler's .comment section in.
function (k4l_install_strip relativePath)
    install (CODE "
        if (CMAKE_INSTALL_DO_STRIP)
            execute_process (COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment
                                     --remove-section=.note
                                     \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${relativePath}\"
                             COMMAND_ERROR_IS_FATAL ANY)
        endif()")
endfunction()

#==============================================================================
# The plug-in bundles as they were built. Hosts load the binaries with dlopen: nothing in a
# bundle is executable.
foreach (format LV2 VST3)
    string (TOLOWER "${format}" extension)
    install (DIRECTORY "${k4l_artefacts}/${format}/K4L.${extension}"
             DESTINATION "${K4L_INSTALL_${format}DIR}"
             FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()

k4l_install_strip ("${K4L_INSTALL_LV2DIR}/K4L.lv2/$<TARGET_FILE_NAME:K4L_LV2>")
k4l_install_strip ("${K4L_INSTALL_VST3DIR}/K4L.vst3/Contents/${JUCE_TARGET_ARCHITECTURE}-linux/$<TARGET_FILE_NAME:K4L_VST3>")

# The Standalone app, named in lower case as commands are.
install (PROGRAMS "$<TARGET_FILE:K4L_Standalone>" DESTINATION "${CMAKE_INSTALL_BINDIR}" RENAME k4l)
k4l_install_strip ("${CMAKE_INSTALL_BINDIR}/k4l")

if (TARGET k4l-render)
    install (TARGETS k4l-render RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
    k4l_install_strip ("${CMAKE_INSTALL_BINDIR}/k4l-render")
endif()

#==============================================================================
# The app in the desktop's menu, with the icon tools/picture-maker draws.
install (FILES "${CMAKE_SOURCE_DIR}/packaging/${K4L_APP_ID}.desktop"
         DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/applications")

foreach (size 16 24 32 48 64 128 256)
    install (FILES "${CMAKE_SOURCE_DIR}/Resources/icons/k4l-${size}.png"
             DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps"
             RENAME "${K4L_APP_ID}.png")
endforeach()

#==============================================================================
# Manual pages and the documents Debian asks for, compressed as man and Debian expect (at
# configure time, so that installing needs nothing built beyond the binaries).
set (k4l_man_pages k4l.1)
if (TARGET k4l-render)
    list (APPEND k4l_man_pages k4l-render.1)
endif()

foreach (page IN LISTS k4l_man_pages)
    configure_file ("${CMAKE_SOURCE_DIR}/packaging/${page}.in" "${k4l_packaging}/${page}" @ONLY)
endforeach()

configure_file ("${CMAKE_SOURCE_DIR}/packaging/changelog.in" "${k4l_packaging}/changelog" @ONLY)

foreach (doc IN LISTS k4l_man_pages ITEMS changelog)
    execute_process (COMMAND gzip -9 -n -c "${k4l_packaging}/${doc}"
                     OUTPUT_FILE "${k4l_packaging}/${doc}.gz"
                     COMMAND_ERROR_IS_FATAL ANY)
endforeach()

foreach (page IN LISTS k4l_man_pages)
    install (FILES "${k4l_packaging}/${page}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endforeach()

# The copyright file in Debian's machine-readable format, with the full text of the licence.
file (READ "${CMAKE_SOURCE_DIR}/LICENSE" licenceText)
string (REGEX REPLACE "\n+$" "" licenceText "${licenceText}")
string (REGEX REPLACE "\n([ \t]*\n)" "\n.\n" licenceText "${licenceText}")
string (REGEX REPLACE "\n([ \t]*\n)" "\n.\n" licenceText "${licenceText}")
string (REPLACE "\n" "\n " K4L_AGPL_TEXT " ${licenceText}")
file (STRINGS "${K4L_JUCE_DIR}/CMakeLists.txt" juceProject REGEX "^project *\\(JUCE VERSION")
string (REGEX MATCH "[0-9]+(\\.[0-9]+)*" K4L_JUCE_VERSION "${juceProject}")
configure_file ("${CMAKE_SOURCE_DIR}/packaging/copyright.in" "${k4l_packaging}/copyright" @ONLY)

install (FILES "${k4l_packaging}/copyright" "${k4l_packaging}/changelog.gz" DESTINATION "${K4L_INSTALL_DOCDIR}")

#==============================================================================
# The Debian package: cpack -G DEB in the build folder, after a build. Installing (and so
# packaging) takes the binaries as built instead of building everything first, tests and
# benchmarks included.
set (CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set (CPACK_GENERATOR DEB)
set (CPACK_PACKAGE_NAME k4l)
set (CPACK_PACKAGE_VENDOR Nuvaro)
set (CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set (CPACK_PACKAGE_CONTACT "${K4L_PACKAGE_MAINTAINER}")
set (CPACK_PACKAGING_INSTALL_PREFIX /usr)
set (CPACK_STRIP_FILES ON)
set (CPACK_PACKAGE_DESCRIPTION_SUMMARY "optical leveling amplifier: LV2 and VST3 plug-ins, standalone app")
set (CPACK_PACKAGE_DESCRIPTION "K4L models an optical leveling amplifier, the studio unit that levels
vocals, instruments and mix buses with a slow, program-dependent gain
reduction. It has peak reduction and gain knobs, compress and limit modes,
a high-frequency emphasis for the detector, dry/wet mix, output trim,
stereo link, an external sidechain input, 1x, 2x or 4x oversampling and ten
factory programs, on a front panel with a VU meter of the gain reduction.

This package contains the LV2 plug-in (in /usr/lib/lv2), the VST3 plug-in
(in /usr/lib/vst3), the K4L Standalone app, which runs the leveler between
the sound card's input and output, and k4l-render, which levels WAV, AIFF
and FLAC files from the command line.")
set (CPACK_DEBIAN_PACKAGE_NAME k4l)
set (CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set (CPACK_DEBIAN_PACKAGE_SECTION sound)
set (CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set (CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://nuvaro.audio")
set (CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set (CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set (CPACK_DEBIAN_COMPRESSION_TYPE xz)

include (CPack)
