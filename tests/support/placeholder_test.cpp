// Keeps a test binary buildable while its folder has no tests.
