# What each fuzz target links, when it is not sorvik_core: one line per target.
