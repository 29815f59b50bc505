# What each fuzz target links, when it is not sorvik_core: one line per target.
set(SORVIK_FUZZ_LIBS_controller_request_fuzz sorvik_controller_lib)
set(SORVIK_FUZZ_LIBS_controller_control_fuzz sorvik_controller_lib)
set(SORVIK_FUZZ_LIBS_settings_store_fuzz sorvik_store_text)
set(SORVIK_FUZZ_LIBS_cli_arguments_fuzz sorvik_cli_lib)
