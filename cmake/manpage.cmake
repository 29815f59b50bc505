# A manual page from a program's --help, whose first line is "NAME: what it is":
# cmake -DPROGRAM=path -DNAME=name -DVERSION=v -DOUTPUT=name.1.gz -P manpage.cmake
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "${PROGRAM}" "${NAME}" help "${help}")
# (A REGEX REPLACE anchored with ^ would match again after each replacement.)
string(FIND "${help}" "\n" end)
string(SUBSTRING "${help}" 0 ${end} first)
string(SUBSTRING "${help}" ${end} -1 rest)
string(LENGTH "${NAME}: " skip)
string(SUBSTRING "${first}" ${skip} -1 what)
# roff: backslashes are escapes, and a line that starts with a dot or a quote is a request.
string(REPLACE "\\" "\\e" rest "${rest}")
string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" rest "${rest}")
string(STRIP "${rest}" rest)
string(TOUPPER "${NAME}" upper)
string(REPLACE "-" "\\-" dashed "${NAME}")
file(WRITE ${OUTPUT}.tmp ".TH ${upper} 1 \"\" \"Sorvik ${VERSION}\" \"User Commands\"
.SH NAME
${dashed} \\- ${what}
.SH DESCRIPTION
.nf
${rest}
.fi
")
file(REMOVE ${OUTPUT})
execute_process(COMMAND gzip -9n ${OUTPUT}.tmp COMMAND_ERROR_IS_FATAL ANY)
file(RENAME ${OUTPUT}.tmp.gz ${OUTPUT})
