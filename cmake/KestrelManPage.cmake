# cmake -DPROGRAM=kestrel-demo -DOUTPUT=kestrel-demo.1 -DVERSION=x.y.z [-DGZIP=gzip] -P this
#
# kestrel-demo's manual page, written from its --help: the first line of the help is the
# description, each option line an entry of OPTIONS. With GZIP the page is also gzipped beside it
# (OUTPUT.gz), with no name or time in the header.
#
# A script run with -P starts with no policies set: the version the project needs sets them, so
# that the list of help lines keeps its blank ones (CMP0007) without a warning at every build.
cmake_minimum_required(VERSION 3.22)
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed: ${status}")
endif()

# roff reads a backslash as an escape and a hyphen as a hyphen, not as the minus of an option.
function(roff_text text out)
  string(REPLACE "\\" "\\e" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
function(roff_option text out)
  string(REPLACE "-" "\\-" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(REPLACE ";" "\\;" help "${help}")
string(REPLACE "\n" ";" lines "${help}")
list(GET lines 0 description)
roff_text("${description}" description)
set(options "")
set(inside FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^Options:")
    set(inside TRUE)
  elseif(inside AND line MATCHES "^  +(-[^ ]*)( ([A-Z]+))?  +(.*)$")
    # "  --keys SCRIPT      Keys pressed ...": the names, the value's name, the text.
    roff_option("${CMAKE_MATCH_1}" names)
    string(REPLACE "," ", " names "${names}")
    set(value "${CMAKE_MATCH_3}")
    roff_text("${CMAKE_MATCH_4}" text)
    string(APPEND options ".TP\n\\fB${names}\\fR")
    if(value)
      string(APPEND options " \\fI${value}\\fR")
    endif()
    string(APPEND options "\n${text}\n")
  endif()
endforeach()
if(options STREQUAL "")
  message(FATAL_ERROR "no options found in the help of ${PROGRAM}")
endif()

file(WRITE ${OUTPUT} ".TH KESTREL-DEMO 1 \"\" \"kestrel ${VERSION}\" \"User Commands\"
.SH NAME
kestrel-demo \\- guided tour of the KESTREL text-mode windowing toolkit
.SH SYNOPSIS
.B kestrel-demo
[\\fIOPTIONS\\fR]
.SH DESCRIPTION
${description}
.PP
Live, the tour runs in the terminal at the emulated adapter's pace; with \\fB\\-\\-headless\\fR it
runs on the in-memory PC with the keys of a key script, and writes snapshots, pictures and
recordings of the screen.
.SH OPTIONS
${options}.SH EXIT STATUS
.TP
0
The program ended.
.TP
1
The program failed, or a file could not be written.
.TP
2
The command line was wrong, or there is no terminal to run live in.
.TP
3
Headless: the key script ran out at a key wait.
.TP
4
The run reached \\fB\\-\\-time\\-limit\\fR.
.SH SEE ALSO
The README and the guide (docs/guide.md) in the KESTREL source package.
")
if(GZIP)
  execute_process(COMMAND ${GZIP} -9nf -k ${OUTPUT} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${OUTPUT} failed: ${status}")
  endif()
endif()
