# cmake -DSOURCE=<page.n|page.1> -DPAGE=<out.gz> -DSECTION=<3tcl|1> -P install_page.cmake
# Writes the page with its .TH section replaced by SECTION, compressed with
# gzip -9n (no name or time stamp, so the file is the same on every build).
file(READ "${SOURCE}" text)
string(REGEX REPLACE "\n\\.TH ([^ \n]+) [^ \n]+" "\n.TH \\1 ${SECTION}" text "\n${text}")
string(SUBSTRING "${text}" 1 -1 text)
get_filename_component(dir "${PAGE}" DIRECTORY)
string(REGEX REPLACE "\\.gz$" "" plain "${PAGE}")
file(MAKE_DIRECTORY "${dir}")
file(WRITE "${plain}" "${text}")
find_program(GZIP gzip REQUIRED)
execute_process(COMMAND "${GZIP}" -9nf "${plain}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${plain}")
endif()
