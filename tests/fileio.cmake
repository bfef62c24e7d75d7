# Tests of fileio/.
