# Run by "cmake --install": writes the systemd units with the programs' final
# paths under the install prefix and installs them (DESTDIR is honoured by
# file(INSTALL), not written into the units).
# Each destination is written in a folder of its own, so that two installs
# running at once (the packaging tests do) never read each other's half-written unit.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(PLATEWISE_UNIT_BUILD "${PLATEWISE_UNIT_BUILD}/${destination}")
foreach(unit platewise.service platewise-database.service)
  set(PLATEWISE_BINDIR "${CMAKE_INSTALL_PREFIX}/${PLATEWISE_RELATIVE_BINDIR}")
  set(PLATEWISE_DOCDIR "${CMAKE_INSTALL_PREFIX}/${PLATEWISE_RELATIVE_DOCDIR}")
  configure_file("${PLATEWISE_UNIT_SOURCES}/${unit}.in" "${PLATEWISE_UNIT_BUILD}/${unit}" @ONLY)
  file(INSTALL "${PLATEWISE_UNIT_BUILD}/${unit}" DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
file(REMOVE_RECURSE "${PLATEWISE_UNIT_BUILD}")
