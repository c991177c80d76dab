// `uunode COMMAND [ARG...]`: the node's commands under the node's own name.
#pragma once

// When argv[1] names one of the node's commands (uucp, uux, uumail, uuq,
// ...), runs it in place of this program with the remaining arguments; an
// installed node keeps its commands in a directory of its own, off PATH,
// so that they never stand in front of another UUCP's programs of the same
// names. Returns when argv[1] names no command (the node's options follow),
// or -1 after saying why a command that is there could not be started. One
// of Taylor UUCP's commands that the node has under another name (uustat,
// uulog, ...) ends the program with the usage status, naming the node's.
int run_named_command(int argc, char** argv);
