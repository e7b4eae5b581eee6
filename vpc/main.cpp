/*
 * Passes the command line on and returns VpcMain's result as exit status.
 */
#include "vpc/runner.h"

int main(int argc, char** argv) { return vpc::VpcMain(argc, argv); }
