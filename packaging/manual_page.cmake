# One manual page as it is installed: docs/man/PROGRAM.1 with the commands
# named as they are typed beside another UUCP (`uunode uucp ...` in the
# synopsis and the examples, uunode-uucp(1) in the cross references), then
# compressed as Debian's manual pages are (gzip -9n: no name, no time).
#   cmake -DSOURCE=docs/man/uucp.1 -DOUTPUT=build/man/uunode-uucp.1.gz
#         -DPROGRAM=uucp -DCOMMANDS="uucp;uux;..." -P manual_page.cmake
file(READ ${SOURCE} text)
set(names "")
foreach(command IN LISTS COMMANDS)
  string(APPEND names "|${command}")
endforeach()
string(SUBSTRING "${names}" 1 -1 names)
# Cross references: uucp(1) is Taylor's page; the node's is uunode-uucp(1).
string(REGEX REPLACE "\n\\.BR (${names}) \\(1\\)" "\n.BR uunode\\\\-\\1 (1)" text "${text}")
string(REGEX REPLACE "\\\\fB(${names})\\\\fR\\(1\\)" "\\\\fBuunode\\\\-\\1\\\\fR(1)" text "${text}")
if(NOT PROGRAM STREQUAL "uunode")
  string(TOUPPER "${PROGRAM}" upper)
  string(REGEX REPLACE "^\\.TH ${upper} " ".TH UUNODE\\\\-${upper} " text "${text}")
  string(REGEX REPLACE "\n${PROGRAM} \\\\- " "\nuunode\\\\-${PROGRAM} \\\\- " text "${text}")
  # The synopsis lines (.B uucp ...) and the example lines that start with a
  # command, as the user types them; twice, as a match takes the line end
  # that the next line's match begins with.
  foreach(pass 1 2)
    string(REGEX REPLACE "\n\\.B (${names})( |\n)" "\n.B uunode \\1\\2" text "${text}")
    string(REGEX REPLACE "\n(${names})( |\n)" "\nuunode \\1\\2" text "${text}")
  endforeach()
endif()
get_filename_component(page ${OUTPUT} NAME_WLE)
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(WRITE ${dir}/${page} "${text}")
execute_process(COMMAND gzip -9nf ${dir}/${page} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip ${dir}/${page} failed")
endif()
