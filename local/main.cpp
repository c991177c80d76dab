/*
 * Passes the arguments to program_entry and exits with its result.
 */
#include "local/entry.h"

int main(int argc, char** argv) { dos_exit(program_entry(argc, argv)); }
