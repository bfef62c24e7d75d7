// The one source of the libraries that hold the test programs' precompiled headers.
