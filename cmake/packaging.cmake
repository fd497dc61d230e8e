# The manual pages and the bash completion (made from the program's own
# help), the documents, and the Debian packages built from all that is
# installed: `cpack -G DEB` in the build folder writes tavolin_VERSION_ARCH.deb
# (the command line) and tavolin-gui_VERSION_ARCH.deb (the window).

find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(TAVOLIN_MANUAL_DIR ${CMAKE_BINARY_DIR}/manual)
file(MAKE_DIRECTORY ${TAVOLIN_MANUAL_DIR})
set(manual_outputs ${TAVOLIN_MANUAL_DIR}/tavolin.1 ${TAVOLIN_MANUAL_DIR}/tavolin.1.gz
    ${TAVOLIN_MANUAL_DIR}/tavolin-gui.1.gz ${TAVOLIN_MANUAL_DIR}/tavolin.bash-completion)
add_custom_command(OUTPUT ${manual_outputs}
  COMMAND ${CMAKE_COMMAND} -DTAVOLIN=$<TARGET_FILE:tavolin> -DPYTHON=${Python3_EXECUTABLE}
          -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUT_DIR=${TAVOLIN_MANUAL_DIR}
          -DVERSION_FILE=${TAVOLIN_VERSION_DIR}/version.cmake -DBINDIR=${CMAKE_INSTALL_FULL_BINDIR}
          -DHELPERDIR=${CMAKE_INSTALL_FULL_LIBEXECDIR}/tavolin -DDOCDIR=${CMAKE_INSTALL_FULL_DOCDIR}
          -P ${PROJECT_SOURCE_DIR}/cmake/manual.cmake
  DEPENDS tavolin ${PROJECT_SOURCE_DIR}/cmake/manual.cmake ${TAVOLIN_VERSION_DIR}/version.cmake
          ${PROJECT_SOURCE_DIR}/res/linux/usage_text.py ${PROJECT_SOURCE_DIR}/res/linux/help_to_man.py
          ${PROJECT_SOURCE_DIR}/res/linux/help_to_completion.py ${PROJECT_SOURCE_DIR}/res/linux/man/tavolin.1.in
          ${PROJECT_SOURCE_DIR}/res/linux/man/tavolin-gui.1.in
          ${PROJECT_SOURCE_DIR}/res/linux/tavolin.bash-completion.in
  COMMENT "Making the manual pages and the bash completion from tavolin --help"
  VERBATIM)
add_custom_target(tavolin_manual ALL DEPENDS ${manual_outputs})

# Each package's documents: the copyright and the changelog (of this build,
# cmake/version_info.cmake) in its own doc folder.
install(FILES ${TAVOLIN_MANUAL_DIR}/tavolin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
install(FILES ${TAVOLIN_MANUAL_DIR}/tavolin.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME tavolin COMPONENT cli)
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT cli)
install(FILES README.md res/linux/copyright ${TAVOLIN_VERSION_DIR}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT cli)
if(TAVOLIN_BUILD_GUI)
  install(FILES ${TAVOLIN_MANUAL_DIR}/tavolin-gui.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT gui)
  install(FILES res/linux/copyright ${TAVOLIN_VERSION_DIR}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavolin-gui COMPONENT gui)
endif()

# The Debian packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavolin)
set(CPACK_PACKAGE_VENDOR Tavolin)
set(CPACK_PACKAGE_CONTACT "${TAVOLIN_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL https://tavolin.org/)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli)
if(TAVOLIN_BUILD_GUI)
  list(APPEND CPACK_COMPONENTS_ALL gui)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVOLIN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries each program links, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME tavolin)
set(CPACK_COMPONENT_CLI_DESCRIPTION "copy, back up and restore NTFS partitions and whole disks
Tavolin works below the NTFS file system: it copies a partition onto
another, smaller or larger, carrying only the clusters that hold data; keeps
a partition or a whole disk in a checksummed, compressed image file (.tvb)
and brings it back; and makes a copied Windows start from its new disk.
It also builds a rescue ISO that starts it by itself (make-media).
.
This package holds the command line, tavolin.")
# The tools it runs: ntfs-3g's (mkntfs, ntfsfix, ntfsresize, ntfsls and the
# ntfs-3g mounts), mtools and mkfs.fat for EFI system partitions, sgdisk,
# partx (util-linux, always there) and umount (mount), and FUSE to show an
# image's volume. The rescue media's parts, the network shares' clients and
# sfdisk (copied onto the media) are recommended.
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "ntfs-3g, mtools, dosfstools, gdisk, mount, fuse3")
set(CPACK_DEBIAN_CLI_PACKAGE_RECOMMENDS
    "linux-image-amd64, busybox-static, grub-common, grub-pc-bin, grub-efi-amd64-signed, shim-signed, xorriso, fdisk, cifs-utils, nfs-common, udpcast, qt6-qpa-plugins, fonts-dejavu-core")
set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS "tavolin-gui, bash-completion, fonts-droid-fallback")

set(CPACK_DEBIAN_GUI_PACKAGE_NAME tavolin-gui)
set(CPACK_DEBIAN_GUI_PACKAGE_SECTION admin)
set(CPACK_COMPONENT_GUI_DESCRIPTION "application window of Tavolin, the NTFS partition copier
Tavolin works below the NTFS file system: it copies a partition onto
another, smaller or larger, carrying only the clusters that hold data; keeps
a partition or a whole disk in a checksummed, compressed image file (.tvb)
and brings it back; and makes a copied Windows start from its new disk.
.
This package holds the window, tavolin-gui, in English and Chinese, with
its desktop menu entry, which starts it as administrator through pkexec.")
# It depends on tavolin of its own version (cmake/cpack_project.cmake.in),
# and on libqt6svg6, through whose plugin Qt loads its SVG pictures (which
# no linking shows). pkexec starts it as root; Qt's own Chinese texts and a
# font for them are welcome.
set(CPACK_DEBIAN_GUI_PACKAGE_RECOMMENDS "pkexec, qt6-translations-l10n, fonts-noto-cjk")

# cpack reads the version the build wrote (and checks the prefix).
configure_file(${PROJECT_SOURCE_DIR}/cmake/cpack_project.cmake.in ${CMAKE_BINARY_DIR}/CPackProject.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProject.cmake)
include(CPack)
