# Every fenced snippet of README.md and docs/*.md is run here, built by the install test, run by
# the Python lane, or marked as not run with the reason (tests/docs/doc_snippets.py).
set(SORVIK_DOC_SNIPPETS /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/doc_snippets.py)
add_test(NAME DocSnippets.Marks COMMAND ${SORVIK_DOC_SNIPPETS} marks ${CMAKE_SOURCE_DIR})
add_test(NAME DocSnippets.SelfCheck COMMAND ${SORVIK_DOC_SNIPPETS} self-check)
# The docs' links and the tree paths they name, and the manuals the sources name (the CLI's
# hints among them), which renames and moves leave behind.
add_test(NAME DocSnippets.Paths COMMAND ${SORVIK_DOC_SNIPPETS} paths ${CMAKE_SOURCE_DIR})
foreach(kind Shell:shell Console:console ControllerConfig:controller-config)
    string(REPLACE ":" ";" kind ${kind})
    list(GET kind 0 name)
    list(GET kind 1 command)
    add_test(NAME DocSnippets.${name} COMMAND ${SORVIK_DOC_SNIPPETS} ${command} ${CMAKE_SOURCE_DIR}
        --cli $<TARGET_FILE:sorvik_cli> --controller $<TARGET_FILE:sorvik-controller>)
endforeach()
set_tests_properties(DocSnippets.Marks DocSnippets.SelfCheck DocSnippets.Paths DocSnippets.Shell
    DocSnippets.Console DocSnippets.ControllerConfig PROPERTIES LABELS docs TIMEOUT 120)

# The docs' tables of settings, commands and options against the programs themselves.
set(SORVIK_DOC_TABLES /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/doc_tables.py)
add_test(NAME DocTables.SelfCheck COMMAND ${SORVIK_DOC_TABLES} self-check)
foreach(check Settings:settings Commands:commands Options:options)
    string(REPLACE ":" ";" check ${check})
    list(GET check 0 name)
    list(GET check 1 command)
    add_test(NAME DocTables.${name} COMMAND ${SORVIK_DOC_TABLES} ${command} ${CMAKE_SOURCE_DIR}
        --cli $<TARGET_FILE:sorvik_cli> --controller $<TARGET_FILE:sorvik-controller>
        --gateway $<TARGET_FILE:sorvik-gateway> --explorer $<TARGET_FILE:sorvik-explorer>)
endforeach()
set_tests_properties(DocTables.SelfCheck DocTables.Settings DocTables.Commands DocTables.Options
    PROPERTIES LABELS docs TIMEOUT 60)
