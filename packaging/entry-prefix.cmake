# Read by the install code of both components ("app" and "menu"), so that either installed alone or
# both together refuse the same prefixes, before anything is copied.
#
# The desktop entry names the installed program between double quotes on its Exec line, where a
# double quote, a backslash, `$` or a backtick would end the path or change what runs, `%` would be
# read as a field code and a line break would end the entry's line: a prefix holding one of them is
# refused whenever the entry is written (no staging root, and the whole install or "menu"). It is
# checked as given and as made absolute: making it absolute turns a backslash into a slash, and the
# folder where cmake runs may bring characters of its own.
function(tavrin_refuse_prefix_the_entry_cannot_name)
  if(NOT "$ENV{DESTDIR}" STREQUAL "" OR
     (CMAKE_INSTALL_COMPONENT AND NOT CMAKE_INSTALL_COMPONENT STREQUAL "menu"))
    return()
  endif()
  get_filename_component(_absolute "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
  foreach(_path IN ITEMS "${CMAKE_INSTALL_PREFIX}" "${_absolute}")
    if(_path MATCHES "[\"`$\\\\%\n]")
      message(FATAL_ERROR "The install folder's path may not hold double quotes, $, %, `, "
                          "backslashes or line breaks: the desktop entry could not name it.")
    endif()
  endforeach()
endfunction()
