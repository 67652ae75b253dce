# Makes the application defaults into the toolkit's fallback resources: a
# C++ header whose array holds each resource line of the file, which the
# watcher hands to XtOpenApplication.  The toolkit uses them only when it
# finds no application defaults file at all, as for a watcher run from the
# build tree; an installed file, and the user's own resources, decide as
# ever.
#
#   cmake -DINPUT=app/Boxwarden.ad -DOUTPUT=fallback.h -P cmake/fallback.cmake
# Read whole and cut at line ends by hand: a semicolon, a bracket or a
# backslash in a resource would otherwise cut it as a CMake list, or join
# it to the next, so they are held aside.
file(READ "${INPUT}" text)
string(REPLACE "\\" "@BACKSLASH@" text "${text}")
string(REPLACE ";" "@SEMICOLON@" text "${text}")
string(REPLACE "[" "@OPEN@" text "${text}")
string(REPLACE "]" "@CLOSE@" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
set(body "")
set(pending "")
foreach(line IN LISTS lines)
	# A line ending in a backslash goes on in the next, as in any
	# resource file.
	if(line MATCHES "@BACKSLASH@$")
		string(REGEX REPLACE "@BACKSLASH@$" "" line "${line}")
		string(APPEND pending "${line}")
		continue()
	endif()
	set(line "${pending}${line}")
	set(pending "")
	string(STRIP "${line}" stripped)
	if(stripped STREQUAL "" OR stripped MATCHES "^!")
		continue()
	endif()
	if(stripped MATCHES "^#")
		message(FATAL_ERROR "${INPUT}: fallback resources take no directives: ${line}")
	endif()
	string(REPLACE "@BACKSLASH@" "\\\\" line "${line}")
	string(REPLACE "@SEMICOLON@" ";" line "${line}")
	string(REPLACE "@OPEN@" "[" line "${line}")
	string(REPLACE "@CLOSE@" "]" line "${line}")
	string(REPLACE "\"" "\\\"" line "${line}")
	string(REPLACE "\t" "\\t" line "${line}")
	string(APPEND body "\txtString(\"${line}\"),\n")
endforeach()
if(NOT pending STREQUAL "")
	message(FATAL_ERROR "${INPUT}: the last line goes on past the end of the file")
endif()
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}"
	"// Made by cmake/fallback.cmake from ${name}; edit that, not this.\n"
	"#pragma once\n\n"
	"#include \"app/boxwarden.h\"\n\n"
	"inline String fallbackResources[] = {\n${body}\tnullptr,\n};\n")
